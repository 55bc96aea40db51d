#include "inspector/CdpMessage.h"

#include <simdjson.h>

#include <cctype>
#include <charconv>

#include "packets/json/PacketConversions.h"

namespace vexor {

namespace {

void Fail(const std::string& AWhat) { throw ECdpError(AWhat); }

// The JSON object AText holds, checked against AMax bytes; AWhat names it in errors. The object
// lives in the thread's parser until its next parse.
simdjson::dom::object ParseObject(std::string_view AText, size_t AMax, const char* AWhat) {
  if (AText.size() > AMax) Fail(std::string(AWhat) + " is larger than " + std::to_string(AMax) + " bytes");
  thread_local simdjson::dom::parser parser;
  simdjson::padded_string text(AText);
  simdjson::dom::element root;
  if (auto error = parser.parse(text).get(root))
    Fail(std::string(AWhat) + " is not valid JSON: " + simdjson::error_message(error));
  simdjson::dom::object object;
  if (root.get_object().get(object)) Fail(std::string(AWhat) + " is not a JSON object");
  return object;
}

// Adds the plain members of AObject under APrefix; nested objects one level deep.
void AddMembers(TCdpMessage& AMessage, simdjson::dom::object AObject, const std::string& APrefix, int ADepth) {
  for (auto field : AObject) {
    std::string name = APrefix + std::string(field.key);
    switch (field.value.type()) {
      case simdjson::dom::element_type::STRING: {
        std::string_view text;
        if (!field.value.get_string().get(text)) AMessage.Strings[name] = std::string(text);
        break;
      }
      case simdjson::dom::element_type::BOOL: AMessage.Bools[name] = field.value.get_bool().value_unsafe(); break;
      case simdjson::dom::element_type::INT64: AMessage.Integers[name] = field.value.get_int64().value_unsafe(); break;
      case simdjson::dom::element_type::OBJECT:
        if (ADepth == 0) AddMembers(AMessage, field.value.get_object().value_unsafe(), name + ".", 1);
        break;
      default: break;
    }
  }
}

bool AllOf(std::string_view AText, bool (*APredicate)(char)) {
  if (AText.empty()) return false;
  for (char c : AText)
    if (!APredicate(c)) return false;
  return true;
}

}  // namespace

std::string TCdpMessage::String(std::string_view AName) const {
  auto it = Strings.find(AName);
  return it == Strings.end() ? std::string() : it->second;
}

bool TCdpMessage::Bool(std::string_view AName, bool ADefault) const {
  auto it = Bools.find(AName);
  return it == Bools.end() ? ADefault : it->second;
}

TCdpMessage ParseCdpMessage(std::string_view AText) {
  simdjson::dom::object object = ParseObject(AText, TCdpMessage::kMaxMessage, "The message");
  TCdpMessage message;
  for (auto field : object) {
    if (field.key == "id") {
      int64_t id;
      if (field.value.get_int64().get(id)) Fail("The message's id is not an integer");
      message.Id = id;
    } else if (field.key == "method") {
      std::string_view method;
      if (field.value.get_string().get(method)) Fail("The message's method is not a string");
      message.Method = std::string(method);
    } else if (field.key == "result" || field.key == "error") {
      message.IsResponse = true;
    } else if (field.key == "params") {
      simdjson::dom::object params;
      if (field.value.get_object().get(params)) Fail("The message's params are not an object");
      AddMembers(message, params, "", 0);
    }
  }
  if (message.Method.empty() && !message.IsResponse) Fail("The message has neither a method nor a result");
  if (!message.Method.empty() && message.IsResponse) Fail("The message has both a method and a result");
  if (message.IsResponse && !message.Id) Fail("The response has no id");
  return message;
}

std::string TInspectorAddress::WebSocketUrl() const { return "ws://" + Host + ":" + std::to_string(Port) + Path; }

TInspectorAddress ParseInspectorAddress(std::string_view AText) {
  std::string_view text = AText;
  if (text.size() > 2048) Fail("The inspector address is too long");
  if (text.rfind("devtools://", 0) == 0) {
    // A front-end address: the inspector is the "ws" query value.
    const size_t query = text.find('?');
    size_t at = std::string_view::npos;
    for (size_t i = query; i != std::string_view::npos && i < text.size(); i = text.find('&', i + 1)) {
      if (text.compare(i + 1, 3, "ws=") == 0) {
        at = i + 4;
        break;
      }
    }
    if (at == std::string_view::npos) Fail("The front-end address names no inspector (ws=)");
    text = text.substr(at,
                       text.find('&', at) == std::string_view::npos ? std::string_view::npos : text.find('&', at) - at);
  } else if (text.rfind("ws://", 0) == 0) {
    text.remove_prefix(5);
  }
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) Fail("The inspector address has no target id: " + std::string(AText));
  std::string_view hostPort = text.substr(0, slash);
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) Fail("The inspector address has no port: " + std::string(AText));
  std::string_view host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
  if (host != "127.0.0.1" && host != "localhost")
    Fail("The inspector address is not on 127.0.0.1: " + std::string(AText));
  unsigned value = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
    Fail("The inspector address has a bad port: " + std::string(AText));
  std::string_view id = text.substr(slash + 1);
  if (id.size() > 128 || !AllOf(id, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }))
    Fail("The inspector address has a bad target id: " + std::string(AText));
  TInspectorAddress address;
  address.Host = "127.0.0.1";
  address.Port = static_cast<uint16_t>(value);
  address.Path.reserve(id.size() + 1);
  address.Path += '/';
  address.Path += id;
  return address;
}

TBootReport ParseBootReport(std::string_view ALine) {
  simdjson::dom::object object = ParseObject(ALine, TCdpMessage::kMaxReportLine, "The process report");
  TBootReport report;
  bool havePid = false, haveUrl = false;
  for (auto field : object) {
    if (field.key == "pid" || field.key == "ppid") {
      int64_t pid;
      if (field.value.get_int64().get(pid) || pid <= 0 || pid > 0x3fffffff)
        Fail("The process report has a bad " + std::string(field.key));
      (field.key == "pid" ? report.Pid : report.ParentPid) = pid;
      havePid = havePid || field.key == "pid";
    } else if (field.key == "url") {
      std::string_view url;
      if (field.value.get_string().get(url)) Fail("The process report's url is not a string");
      report.Address = ParseInspectorAddress(url);
      haveUrl = true;
    } else if (field.key == "script") {
      std::string_view script;
      if (field.value.get_string().get(script)) Fail("The process report's script is not a string");
      report.Script = std::string(script);
    } else if (field.key == "exit") {
      int64_t code;
      if (field.value.get_int64().get(code) || code < 0 || code > 0x7fffffff)
        Fail("The process report has a bad exit code");
      report.ExitCode = code;
    } else if (field.key == "waiting") {
      bool waiting;
      if (field.value.get_bool().get(waiting)) Fail("The process report's waiting is not a boolean");
      report.Waiting = waiting;
    }
  }
  if (!havePid || (!haveUrl && report.ExitCode < 0)) Fail("The process report lacks its pid or url");
  return report;
}

void AppendJSONString(std::string& ADest, std::string_view AText) {
  ADest += '"';
  AppendJSONEscaped(ADest, AText);
  ADest += '"';
}

}  // namespace vexor
