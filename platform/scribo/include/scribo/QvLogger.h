// Stand-in for the stream logger. A caller builds one wide string stream per message and hands
// it over with a level; the logger converts the stream's text (UTF-16 code units, one per
// wchar_t) to UTF-8 and writes it as one line to the logging stand-in's sink, so the lines of
// both loggers end up in one place and tests read them the same way.
//
// Lines carry type 3, the given level, domain QvLogger::kDomain and tag QvLogger::kTag.
//
// Thread-safety: GetInstance and Log may be called from any thread at once; the sink
// serialises the lines.
#pragma once

#include <sstream>
#include <string>

#define SCRIBO_API __attribute__((visibility("default")))

class SCRIBO_API QvLogger {
public:
    static constexpr unsigned int kDomain = 0xd009000;
    static constexpr const char* kTag = "Scribo";

    static QvLogger* GetInstance();

    void Log(int level, const std::wostringstream& stream);
    void Log(int level, const std::wstring& text);

private:
    QvLogger() = default;
};
