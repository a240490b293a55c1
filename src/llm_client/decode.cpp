#include "llm_client/decode.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace orvak::llm_client {
namespace {

using json = nlohmann::json;

// The parts of a reader that every answer shares: the depth check and the scalar events, each
// handed to `value` with its kind.
enum class Scalar { null, boolean, number, string };

template <class Reader>
class Sax : public nlohmann::json_sax<json> {
public:
  explicit Sax(Reader& reader) : reader_(reader) {}
  bool null() override { return reader_.scalar(Scalar::null, nullptr); }
  bool boolean(bool) override { return reader_.scalar(Scalar::boolean, nullptr); }
  bool number_integer(number_integer_t) override { return reader_.scalar(Scalar::number, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return reader_.scalar(Scalar::number, nullptr); }
  bool number_float(number_float_t, const string_t&) override { return reader_.scalar(Scalar::number, nullptr); }
  bool string(string_t& s) override { return reader_.scalar(Scalar::string, &s); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return ++depth_ <= kMaxJsonDepth && reader_.start(true); }
  bool key(string_t& k) override { return reader_.key(k); }
  bool end_object() override {
    --depth_;
    return reader_.end();
  }
  bool start_array(std::size_t) override { return ++depth_ <= kMaxJsonDepth && reader_.start(false); }
  bool end_array() override {
    --depth_;
    return reader_.end();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  Reader& reader_;
  std::size_t depth_ = 0;
};

template <class Reader>
bool read_json(std::string_view body, Reader& reader) {
  Sax<Reader> sax(reader);
  try {
    return json::sax_parse(body.begin(), body.end(), &sax, json::input_format_t::json, true);
  } catch (...) {
    return false;
  }
}

// The chat-completions answer: what each value is, from where it stands.
enum class Role { answer, choices, choice, message, content, skip };

struct Frame {
  Role role;     // the record or list this container is
  bool object;
  std::size_t count = 0;   // array elements so far
  bool named_seen = false; // the record's member (objects)
  Role next = Role::skip;  // role of the value after the last key (objects)
  bool first = false;      // inside the first choice
};

class ChatReader {
public:
  bool scalar(Scalar kind, const std::string* text) {
    bool first = false;
    const Role role = next_role(first);
    switch (role) {
      case Role::skip: return true;
      case Role::content:
        if (kind == Scalar::null) return true;
        if (kind != Scalar::string) return false;
        if (first) content_ = *text;
        return true;
      default: return false;  // a record or the list of choices cannot be a scalar
    }
  }
  bool start(bool object) {
    bool first = false;
    const Role role = next_role(first);
    if (role == Role::content) return false;
    if (role == Role::choices && object) return false;
    frames_.push_back({role, object, 0, false, Role::skip, first});
    return true;
  }
  bool key(const std::string& k) {
    Frame& f = frames_.back();
    const char* name = f.role == Role::answer ? "choices" : f.role == Role::choice ? "message"
                     : f.role == Role::message ? "content" : nullptr;
    f.next = Role::skip;
    if (name && k == name) {
      if (f.named_seen) return false;  // the record's member given twice
      f.named_seen = true;
      f.next = member_of(f.role);
    }
    return true;
  }
  bool end() {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (f.role == Role::skip || f.role == Role::choices) return true;
    if (!f.object) return f.count == 1;  // a record as an array lists exactly its one member
    return f.named_seen || f.role == Role::message;
  }
  std::optional<std::string> content() const { return content_; }

private:
  static Role member_of(Role record) {
    switch (record) {
      case Role::answer: return Role::choices;
      case Role::choice: return Role::message;
      case Role::message: return Role::content;
      default: return Role::skip;
    }
  }
  // The role of the value now read, and whether it lies in the first choice.
  Role next_role(bool& first) {
    if (frames_.empty()) {
      if (started_) return Role::skip;  // unreachable: the parser stops after one value
      started_ = true;
      return Role::answer;
    }
    Frame& f = frames_.back();
    first = f.first;
    if (f.object) return f.next;
    const std::size_t index = f.count++;
    switch (f.role) {
      case Role::skip: return Role::skip;
      case Role::choices:
        first = index == 0;
        return Role::choice;
      default: return index == 0 ? member_of(f.role) : Role::skip;  // extra elements fail at the end
    }
  }
  std::vector<Frame> frames_;
  bool started_ = false;
  std::optional<std::string> content_;
};

// The model list: the object's last "data" array of entries, or a top-level array of texts.
// A name given twice in an object counts with its last value, as a document would keep it.
class ModelReader {
public:
  bool scalar(Scalar kind, const std::string* text) {
    switch (place()) {
      case Place::top_array_element:
        if (kind == Scalar::string) top_ids_.push_back(*text);
        break;
      case Place::data_value: data_ids_.clear(); break;  // a "data" that is no array gives nothing
      case Place::entry_id: id_ = {true, kind == Scalar::string, kind == Scalar::string ? *text : std::string()}; break;
      case Place::entry_name: name_ = {true, kind == Scalar::string, kind == Scalar::string ? *text : std::string()}; break;
      default: break;
    }
    return true;
  }
  bool start(bool object) {
    Kind kind = Kind::skip;
    switch (place()) {
      case Place::top: kind = object ? Kind::top_object : Kind::top_array; break;
      case Place::data_value:
        data_ids_.clear();
        if (!object) kind = Kind::data;
        break;
      case Place::data_element:
        if (object) {
          kind = Kind::entry;
          id_ = name_ = Field{};
        }
        break;
      case Place::entry_id: id_ = {true, false, {}}; break;
      case Place::entry_name: name_ = {true, false, {}}; break;
      default: break;
    }
    frames_.push_back({kind, Place::skip});
    return true;
  }
  bool key(const std::string& k) {
    Frame& f = frames_.back();
    f.next = Place::skip;
    if (f.kind == Kind::top_object && k == "data") f.next = Place::data_value;
    if (f.kind == Kind::entry && k == "id") f.next = Place::entry_id;
    if (f.kind == Kind::entry && k == "name") f.next = Place::entry_name;
    return true;
  }
  bool end() {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (f.kind == Kind::entry) {
      if (id_.text) data_ids_.push_back(std::move(id_.value));
      else if (name_.text) data_ids_.push_back(std::move(name_.value));
    }
    if (f.kind == Kind::top_object) result_ = std::move(data_ids_);
    if (f.kind == Kind::top_array) result_ = std::move(top_ids_);
    return true;
  }
  std::vector<std::string> ids() { return std::move(result_); }

private:
  enum class Kind { top_object, top_array, data, entry, skip };
  enum class Place { top, top_array_element, data_value, data_element, entry_id, entry_name, skip };
  struct Frame {
    Kind kind;
    Place next;  // of the value after the last key, in an object
  };
  struct Field {
    bool present = false;
    bool text = false;
    std::string value;
  };
  Place place() const {
    if (frames_.empty()) return Place::top;
    const Frame& f = frames_.back();
    switch (f.kind) {
      case Kind::top_object:
      case Kind::entry: return f.next;
      case Kind::top_array: return Place::top_array_element;
      case Kind::data: return Place::data_element;
      default: return Place::skip;
    }
  }
  std::vector<Frame> frames_;
  std::vector<std::string> top_ids_, data_ids_, result_;
  Field id_, name_;
};

}  // namespace

std::optional<std::optional<std::string>> decode_chat_answer(std::string_view body) {
  ChatReader reader;
  if (!read_json(body, reader)) return std::nullopt;
  return reader.content();
}

std::optional<std::vector<std::string>> decode_model_list(std::string_view body) {
  ModelReader reader;
  if (!read_json(body, reader)) return std::nullopt;
  return reader.ids();
}

std::string error_body(const HttpResponse& response) {
  // Four bytes a character at most: the decoded start is then long enough to cut.
  constexpr std::size_t kDecoded = 4 * kMaxErrorBodyBytes;
  if (response.body.size() <= kMaxErrorBodyBytes) return body_text(response);
  HttpResponse start;
  start.content_type = response.content_type;
  start.body = response.body.substr(0, kDecoded);
  std::string text = body_text(start);
  if (text.size() <= kMaxErrorBodyBytes && response.body.size() <= kDecoded) return text;
  std::size_t end = std::min(text.size(), kMaxErrorBodyBytes);
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{}… [cut: the first {} of {} bytes]", std::string_view(text).substr(0, end), end,
                     response.body.size());
}

}  // namespace orvak::llm_client
