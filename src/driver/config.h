#pragma once

#include <string>

#include "model/error.h"
#include "model/result.h"
#include "model/zelk_config.h"

namespace zelk::driver {

// Decodes the text of zelk.yaml or installed.yaml. Every key is optional and
// keys the records lack are ignored. Where text is expected any scalar is
// taken in its written form ("yes", "1.50", "0x1F"); a null (~, null or
// nothing) leaves an empty text, an empty list or false. A mapping or list
// where text is expected, a scalar where a list is expected, a telemetry
// value that is not a YAML 1.1 boolean, a merge key ("<<") or a key given
// twice in the document or its "zelk" or "rabbitmq" mapping fails the whole
// document ("yaml: ...").
Result<model::ZELKConfig> DecodeZELKConfig(const std::string& text);

// Of DecodeZELKConfig's failures, those of the keys alone: a merge key or a
// key given twice in the document or its "zelk" or "rabbitmq" mapping. For
// a reader that takes a document that does not decode as missing, but must
// not act on one whose keys are ambiguous. A document that does not load is
// no failure here.
Error CheckZELKConfigKeys(const std::string& text);

// The YAML text of a record in the same layout: block style, two-blank
// indentation, keys in field order; texts quoted where YAML would read them
// as something else, so DecodeZELKConfig gives the record back.
Result<std::string> EncodeZELKConfig(const model::ZELKConfig& config);

}  // namespace zelk::driver
