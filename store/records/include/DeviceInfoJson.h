// The device-info JSON text: one paired-device record as a JSON object with 38 keys, the
// form in which device records are stored and exchanged.
//
//   PairedDeviceInfoToJson      record -> JSON value (keys set on a null or object value)
//   JsonTextToPairedDeviceInfo  text -> record (keys looked up by name, in any order)
//   ParseJsonText               text -> any JSON value, without exceptions
//
// Wide texts travel as arrays of their UTF-16 code units. The stored text is the compact
// dump of the value (json.dump()): keys in ascending byte order, no blanks between tokens,
// characters beyond ASCII as their UTF-8 bytes.
//
// Stateless apart from constant key texts; safe on any number of threads for distinct
// arguments.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "DmStatus.h"
#include "PairedDeviceInfo.h"

// Sets the 38 device-info keys of info on json; a null json becomes an object, keys that
// json already holds beyond these stay. Always returns 0. A json holding anything but null
// or an object raises the JSON library's type error.
int PairedDeviceInfoToJson(const PairedDeviceInfo& info, nlohmann::json& json);

// Fills the fields of info whose keys text holds. Returns DM::kStatusUnreadable, info
// untouched, when text is no JSON text; 0 otherwise (a JSON value that is no object sets
// nothing). A present key whose value the field's type refuses raises the JSON library's type
// error (302); the fields read before it keep their new values.
int JsonTextToPairedDeviceInfo(const std::string& text, PairedDeviceInfo& info);

// Parses text, which must be exactly one JSON value (no comments) with nothing but
// whitespace around it, into json. Returns 0, or DM::kStatusUnreadable with json unchanged
// (a text holding a NUL anywhere is refused). Never throws for bad text.
int ParseJsonText(const std::string& text, nlohmann::json& json);
