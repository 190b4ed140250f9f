#include "standin_text.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

namespace statehub {

namespace {

class FirstError : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, google::protobuf::io::ColumnNumber column,
                const std::string& message) override {
    // Later errors usually follow from the first one, so only the first is kept.
    if (!error.empty()) return;
    // The parser counts from 0.
    error = "line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1) +
            ": " + message;
  }
  std::string error;
};

}  // namespace

std::string one_line(const google::protobuf::Message& m) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string out;
  printer.PrintToString(m, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool parse_text(const std::string& text, google::protobuf::Message* out, std::string* error) {
  FirstError errors;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  // out is cleared before and after parsing, so a failed parse leaves it empty rather than partly
  // filled.
  out->Clear();
  if (parser.ParseFromString(text, out)) return true;
  // Falls back to a generic text if the parser reported no error.
  if (error) *error = errors.error.empty() ? "cannot parse" : errors.error;
  out->Clear();
  return false;
}

}  // namespace statehub
