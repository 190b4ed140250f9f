#include "standin_commands.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "standin_text.h"

namespace statehub {

namespace {

// Every RPC that reply, fail, normal, stall and release accept, matched exactly and
// case-sensitively. The hub keys its scripts by the same strings that its handlers pass to
// receive, so a name here only has an effect if it matches one of those.
constexpr std::array<const char*, 13> kRpcNames = {
    "GetLampsConfig",    "GetLuminousPatterns", "GetWirelessLampIdRange",
    "GetEthernetLampIdRange", "GetAllRules",     "GetCurrentLuminousStates",
    "ReadyCommander",    "SetExistLamps",       "SetLampStates",
    "SetLuminousStates", "SetLampUpdateState",  "RequestUpdateChildren",
    "Subscribe"};

// The index is the numeric gRPC status code, so the order matters: "UNAVAILABLE" sits at index 14
// and parses to 14.
constexpr std::array<const char*, 17> kGrpcCodes = {
    "OK",        "CANCELLED",          "UNKNOWN",      "INVALID_ARGUMENT",  "DEADLINE_EXCEEDED",
    "NOT_FOUND", "ALREADY_EXISTS",     "PERMISSION_DENIED", "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION", "ABORTED",  "OUT_OF_RANGE", "UNIMPLEMENTED",     "INTERNAL",
    "UNAVAILABLE", "DATA_LOSS",        "UNAUTHENTICATED"};

// Takes the next blank-separated word off the front of `rest`.
std::string next_word(std::string& rest) {
  // Example: for rest "  reply Foo 3", start is 2 and end is 7, so the word is "reply" and rest
  // becomes " Foo 3". The leading blank left on rest is skipped by the next call.
  size_t start = rest.find_first_not_of(" \t");
  if (start == std::string::npos) {
    // With no word left, rest is emptied so that every later call also returns an empty word,
    // which the callers' parsers then reject.
    rest.clear();
    return std::string();
  }
  size_t end = rest.find_first_of(" \t", start);
  std::string word = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
  rest = end == std::string::npos ? std::string() : rest.substr(end);
  return word;
}

std::string trimmed(const std::string& s) {
  // Also strips CR and LF, so a line read with a trailing '\r' still matches the command words.
  size_t start = s.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return std::string();
  size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(start, end - start + 1);
}

bool parse_u32(const std::string& word, uint32_t* out) {
  // An empty word is rejected here because strtoull would return 0 with end already at '\0'. Signs
  // are rejected because strtoull accepts them, and "-0" would otherwise pass as 0.
  if (word.empty() || word[0] == '-' || word[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 takes C prefixes: "0x10" gives 16 and "010" gives 8.
  unsigned long long v = std::strtoull(word.c_str(), &end, 0);
  // *end must be '\0', so trailing characters fail the parse: "12ms" is rejected.
  if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// A topic or sub-type by number or by its schema name.
template <typename Enum>
bool parse_code(const std::string& word, bool (*by_name)(const std::string&, Enum*),
                uint32_t* out) {
  // A number is tried first, so "3" is taken as 3 even when no enumerator has that value. Only a
  // non-numeric word goes to the generated name lookup.
  if (parse_u32(word, out)) return true;
  Enum e;
  if (!by_name(word, &e)) return false;
  *out = static_cast<uint32_t>(e);
  return true;
}

bool parse_grpc_code(const std::string& word, int* out) {
  uint32_t n = 0;
  if (parse_u32(word, &n)) {
    // Numbers above 16 are rejected; names must be spelled exactly as in kGrpcCodes.
    if (n >= kGrpcCodes.size()) return false;
    *out = static_cast<int>(n);
    return true;
  }
  for (size_t i = 0; i < kGrpcCodes.size(); ++i) {
    if (word == kGrpcCodes[i]) {
      *out = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

// The Notification payload field that a topic and sub-type carry (0: none).
int payload_field(uint32_t topic, uint32_t sub_type) {
  switch (topic) {
    case qx7::NOTIFY_INPUT_STATE: return qx7::Notification::kInputStateList;
    case qx7::NOTIFY_LAMP_LUMINOUS_STATE: return qx7::Notification::kLampLuminousStates;
    case qx7::NOTIFY_LAMP_UPDATE_STATE: return qx7::Notification::kLampUpdateState;
    default: break;
  }
  switch (sub_type) {
    case qx7::LAMP_CONFIG_UPDATE: return qx7::Notification::kLampConfigList;
    case qx7::LUMINOUS_PATTERN_UPDATE: return qx7::Notification::kLuminousPatternList;
    case qx7::LUMINOUS_RULE_UPDATE: return qx7::Notification::kLuminousRuleMap;
    case qx7::WIRELESS_LAMP_ID_RANGE_UPDATE: return qx7::Notification::kWirelessLampIdRange;
    case qx7::ETHERNET_LAMP_ID_RANGE_UPDATE: return qx7::Notification::kEthernetLampIdRange;
    case qx7::REQUEST_SEARCH_DEVICE:
    case qx7::REQUEST_CONNECT_LAMP:
    case qx7::REQUEST_DISCONNECT_LAMP:
    case qx7::UPDATE_LAMP_FIRMWARE: return qx7::Notification::kLampSpecifier;
    case qx7::TEST_LAMP: return qx7::Notification::kTestLampRequest;
    case qx7::TEST_LAMP_ALL: return qx7::Notification::kTestLampAllRequest;
    case qx7::PREVIEW_LUMINOUS: return qx7::Notification::kPreviewPatternRequest;
    case qx7::REQUEST_SET_PARENT: return qx7::Notification::kSetParentRequest;
    case qx7::REQUEST_UPDATE_CHILDREN: return qx7::Notification::kLampLuminousStates;
    case qx7::TEST_RULE: return qx7::Notification::kInputStateList;
    default: return 0;
  }
}

// The payload is either Notification text ("lamp_specifier { id: 3 }") or the
// text of the message that the topic and sub-type carry ("id: 3").
bool parse_payload(const std::string& text, uint32_t topic, uint32_t sub_type,
                   qx7::Notification* n, std::string* error) {
  std::string as_notification;
  // First tries the whole text as a Notification. An empty payload parses as an empty
  // Notification, so push with no payload sends only the topic, sub-type and token.
  if (parse_text(text, n, &as_notification)) return true;
  // parse_text left n cleared on failure, so the second try below starts from an empty
  // Notification.
  int field = payload_field(topic, sub_type);
  if (field == 0) {
    *error = "payload: " + as_notification;
    return false;
  }
  // Reflection reaches the submessage by field number, so one path serves every payload type that
  // payload_field names.
  const auto* fd = qx7::Notification::descriptor()->FindFieldByNumber(field);
  google::protobuf::Message* payload = n->GetReflection()->MutableMessage(n, fd);
  std::string as_payload;
  if (parse_text(text, payload, &as_payload)) return true;
  *error = "payload (" + fd->message_type()->name() + "): " + as_payload;
  return false;
}

bool read_file(const std::string& path, std::string* text, std::string* error) {
  // The whole file is read at once. Only a failure to open it is reported.
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot open";
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

}  // namespace

bool is_rpc_name(const std::string& name) {
  // Linear scan over the 13 names.
  for (const char* n : kRpcNames)
    if (name == n) return true;
  return false;
}

bool load_installation_file(const std::string& path, Installation* out, std::string* error) {
  std::string text;
  if (!read_file(path, &text, error)) return false;
  std::string why;
  if (parse_installation(text, out, &why)) return true;
  *error = path + ": " + why;
  return false;
}

CommandRunner::CommandRunner(StandIn& hub, std::string listen_address)
    : hub_(hub), listen_address_(std::move(listen_address)) {}

// Each branch validates all of its words before it touches the hub, so a rejected line leaves the
// hub as it was. '#' starts a comment only when it is the first non-blank character.
bool CommandRunner::run(const std::string& line, std::string* error) {
  std::string rest = trimmed(line);
  if (rest.empty() || rest[0] == '#') return true;
  const std::string cmd = next_word(rest);
  // Every error starts with the command word, for example "reply: unknown RPC 'Foo'".
  auto fail = [&](const std::string& what) {
    *error = cmd + ": " + what;
    return false;
  };
  // Commands that name an RPC.
  if (cmd == "reply" || cmd == "fail" || cmd == "normal" || cmd == "stall" || cmd == "release") {
    std::string rpc = next_word(rest);
    if (!is_rpc_name(rpc)) return fail(rpc.empty() ? "missing RPC name" : "unknown RPC '" + rpc + "'");
    // These three commands take nothing after the RPC name.
    if (cmd == "normal" || cmd == "stall" || cmd == "release") {
      if (!trimmed(rest).empty()) return fail("unexpected '" + trimmed(rest) + "'");
      if (cmd == "normal") hub_.clear_rpc_script(rpc);
      if (cmd == "stall") hub_.stall_rpc(rpc);
      if (cmd == "release") hub_.release_rpc(rpc);
      return true;
    }
    std::string code_word = next_word(rest);
    // The message is the rest of the line, trimmed, so it may contain spaces.
    std::string message = trimmed(rest);
    if (cmd == "reply") {
      // The replies of these three RPCs carry no code field: one is a state map, one is left
      // empty, and one is a stream. Only a gRPC failure can be scripted for them.
      if (rpc == "GetCurrentLuminousStates" || rpc == "RequestUpdateChildren" || rpc == "Subscribe")
        return fail(rpc + " has no reply code (use fail)");
      uint32_t code = 0;
      if (!parse_u32(code_word, &code)) return fail("bad reply code '" + code_word + "'");
      hub_.set_reply_code(rpc, code, message);
    } else {
      int code = 0;
      // Code 0 is OK, which is not a failure, so only 1 to 16 or their names are accepted.
      if (!parse_grpc_code(code_word, &code) || code == 0)
        return fail("bad gRPC status code '" + code_word + "' (1 to 16 or a name like UNAVAILABLE)");
      hub_.fail_rpc(rpc, code, message);
    }
    return true;
  }
  if (cmd == "push") {
    qx7::Notification n;
    uint32_t topic = 0, sub_type = 0, token = 0;
    // All three words are taken first. A missing word comes back empty and fails its own parse
    // below.
    std::string t = next_word(rest), s = next_word(rest), k = next_word(rest);
    if (!parse_code(t, &qx7::Topic_Parse, &topic)) return fail("bad topic '" + t + "'");
    if (!parse_code(s, &qx7::SubType_Parse, &sub_type)) return fail("bad sub-type '" + s + "'");
    if (!parse_u32(k, &token)) return fail("bad request token '" + k + "'");
    std::string why;
    if (!parse_payload(trimmed(rest), topic, sub_type, &n, &why)) return fail(why);
    // The words before the payload win over any set inside it.
    n.set_topic(topic);
    n.set_sub_type(sub_type);
    n.set_request_token(token);
    // The hub queues the notification for the current subscribers of its topic.
    hub_.push(n);
    return true;
  }
  if (cmd == "config" || cmd == "load") {
    Installation update;
    std::string why;
    std::string arg = trimmed(rest);
    // config reads the rest of the line as Installation text. load treats the whole trimmed rest
    // as a path, so a path may contain spaces.
    if (cmd == "config" ? !parse_installation(arg, &update, &why)
                        : !load_installation_file(arg, &update, &why))
      return fail(why);
    // update_installation replaces and announces only the parts that are present, so an update
    // with none of them would change and announce nothing.
    if (!update.has_lamps() && !update.has_patterns() &&
        !update.has_rules() && !update.has_wireless_range() && !update.has_ethernet_range() &&
        !update.has_current_states())
      return fail("names no part of the installation");
    // announce is true, so each part present goes out as one notification to its subscribers.
    hub_.update_installation(update, true);
    return true;
  }
  if (cmd == "echo-delay") {
    const std::string word = next_word(rest);
    uint32_t ms = 0;
    // 0 is allowed and means the echoes go out at once.
    if (!parse_u32(word, &ms) || !trimmed(rest).empty()) return fail("expects milliseconds");
    hub_.set_echo_delay(std::chrono::milliseconds(ms));
    return true;
  }
  if (cmd == "refuse") {
    std::string v = next_word(rest);
    if ((v != "on" && v != "off") || !trimmed(rest).empty()) return fail("expects on or off");
    hub_.refuse_subscriptions(v == "on");
    return true;
  }
  // All remaining commands take no argument. Extra words are reported as unexpected for a known
  // command, and as an unknown command otherwise.
  if (!trimmed(rest).empty()) {
    if (cmd == "end-streams" || cmd == "stop" || cmd == "start" || cmd == "restart" || cmd == "quit")
      return fail("unexpected '" + trimmed(rest) + "'");
    *error = "unknown command '" + cmd + "'";
    return false;
  }
  if (cmd == "end-streams") {
    hub_.end_streams();
    return true;
  }
  if (cmd == "stop") {
    hub_.stop();
    return true;
  }
  if (cmd == "start" || cmd == "restart") {
    // Once the hub has listened, its recorded address carries the actual port. For example,
    // "localhost:0" becomes "localhost:45123", and start and restart then reuse 45123 instead of
    // asking for a new port.
    const std::string address = hub_.address().empty() ? listen_address_ : hub_.address();
    // Only start refuses when already listening; restart goes on to stop first.
    if (cmd == "start" && hub_.listening()) return fail("already listening on " + address);
    // stop returns at once when nothing is listening.
    hub_.stop();
    if (!hub_.start(address)) return fail("cannot listen on " + address);
    return true;
  }
  if (cmd == "quit") {
    // Only sets the flag; the caller's loop reads it through quit_requested.
    quit_ = true;
    return true;
  }
  *error = "unknown command '" + cmd + "'";
  return false;
}

}  // namespace statehub
