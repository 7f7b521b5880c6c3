/*
 * Parses JSON text into a Json tree, or only checks that it is JSON, and refuses input nested
 * deeper than kJsonMaxDepth arrays and objects. Both paths run the library's SAX parser.
 * parse_json uses a subclass of the library's tree builder, and is_json uses a handler that builds
 * nothing. Each handler owns a DepthCount that its start callbacks consult before going on.
 */
#include "platform/json.hpp"

#include <string>

namespace platform {
namespace {

// Counts the open arrays and objects and stops the parser at the first one past the limit.
// The parser itself keeps no recursion; only this count bounds what it builds.
class DepthCount {
 public:
  bool enter() {
    // Counts before comparing: with a limit of N, the first N nested openings pass and the next
    // one fails. The count is not undone on failure, since parsing stops there.
    if (++depth_ > kJsonMaxDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }
  void leave() { --depth_; }
  bool too_deep() const { return too_deep_; }

 private:
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// The library's own tree builder, behind the depth count.
class LimitedTreeBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  explicit LimitedTreeBuilder(Json& root) : Base(root, /*allow_exceptions=*/false) {}

  // Short-circuits, so past the limit the base builder never sees the opening, and returning false
  // ends the parse.
  bool start_object(std::size_t elements) { return depth_.enter() && Base::start_object(elements); }
  bool end_object() {
    depth_.leave();
    return Base::end_object();
  }
  bool start_array(std::size_t elements) { return depth_.enter() && Base::start_array(elements); }
  bool end_array() {
    depth_.leave();
    return Base::end_array();
  }
  const DepthCount& depth() const { return depth_; }

 private:
  DepthCount depth_;
};

// The same checks without a tree.
class LimitedAcceptor {
 public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return depth_.enter(); }
  bool key(std::string&) { return true; }
  bool end_object() {
    depth_.leave();
    return true;
  }
  bool start_array(std::size_t) { return depth_.enter(); }
  bool end_array() {
    depth_.leave();
    return true;
  }
  // Returning false turns any syntax error into a false result from sax_parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  DepthCount depth_;
};

const std::string& too_deep_message() {
  static const std::string text = "nested deeper than " + std::to_string(kJsonMaxDepth) + " levels";
  return text;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  Json value;
  LimitedTreeBuilder builder(value);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::exception&) {
    parsed = false;
  }
  // Checked first so that input nested too deep gets its own message rather than the generic one,
  // even though the parse also failed.
  if (builder.depth().too_deep()) return Error(too_deep_message());
  if (!parsed || builder.is_errored()) return Error("not JSON");
  return value;
}

bool is_json(std::string_view text) {
  LimitedAcceptor acceptor;
  try {
    return Json::sax_parse(text.begin(), text.end(), &acceptor);
  } catch (const Json::exception&) {
    return false;
  }
}

}  // namespace platform
