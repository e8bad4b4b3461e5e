/*
 * Both Log overloads end in the one that fills a Verlo::LogLine and emits it.
 */
#include "scribo/QvLogger.h"

#include "TextConversion.h"
#include "verlo/VerloPrint.h"

QvLogger* QvLogger::GetInstance()
{
    // Built on the first call, once even when threads race.
    static QvLogger instance;
    return &instance;
}

void QvLogger::Log(int level, const std::wostringstream& stream)
{
    Log(level, stream.str());
}

void QvLogger::Log(int level, const std::wstring& text)
{
    Verlo::LogLine line;
    line.type = 3;
    line.level = level;
    line.domain = kDomain;
    line.tag = kTag;
    line.message = WideToUtf8(text);
    Verlo::Emit(line);
}
