// The value every daemon operation returns: a code, a message and, on
// success, an optional value. Expected failures travel this way, never as
// exceptions. Codes 0 to 8 double as statehub's CommonReply codes, so they
// are fixed numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

enum ResultCode : int32_t {
  SUCCESS = 0,
  FAILURE = 1,
  // 2 and 3 are never produced here; statehub may send them and they pass on.
  INVALID_ARGUMENT = 4,
  INVALID_STATE = 5,
  SYSTEM_ERROR = 6,
  TIMEOUT = 7,
  PROTOCOL_ERROR = 8,
  NO_UPDATE = 9,
  CANCELLED = 10,
  ABORTED = 11,
  NOT_FOUND = 12,
  INTERNAL = 13,
  UNAVAILABLE = 14,
  UNIMPLEMENTED = 15,
  UNKNOWN = 16,
};

inline constexpr const char* kSuccessMessage = "Success";

// Placeholder for operations that produce no value.
struct NoValue {};

template <typename T = NoValue>
struct Result {
  int32_t code = SUCCESS;
  std::string message = kSuccessMessage;
  std::optional<T> value;

  static Result ok_with(T v) {
    Result r;
    r.set_value(std::move(v));
    return r;
  }
  static Result error(int32_t c, std::string m) {
    Result r;
    r.set_error(c, std::move(m));
    return r;
  }

  void set_ok() {
    code = SUCCESS;
    message = kSuccessMessage;
    value.reset();
  }
  void set_error(int32_t c, std::string m) {
    code = c;
    message = std::move(m);
    value.reset();
  }
  void set_value(T v) {
    code = SUCCESS;
    message = kSuccessMessage;
    value = std::move(v);
  }
  bool ok() const { return code == SUCCESS; }
};

// Status code of a finished gRPC call (0 to 16 as gRPC numbers them).
ResultCode map_grpc_status(int grpc_status_code);

// CommonReply.code of statehub: 0 to 8 pass through, anything else is UNKNOWN.
ResultCode map_reply_code(uint32_t reply_code);
