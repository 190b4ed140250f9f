/*
 * Turns gRPC status numbers and statehub reply codes into ResultCode. gRPC numbers are renamed
 * case by case; reply codes 0 to 8 keep their value.
 */
#include "result.h"

ResultCode map_grpc_status(int grpc_status_code) {
  switch (grpc_status_code) {
    case 0: return SUCCESS;
    case 1: return CANCELLED;
    case 2: return UNKNOWN;
    case 3: return INVALID_ARGUMENT;
    case 5: return NOT_FOUND;
    case 10: return ABORTED;
    case 12: return UNIMPLEMENTED;
    case 14: return UNAVAILABLE;
    // DEADLINE_EXCEEDED, ALREADY_EXISTS, PERMISSION_DENIED, RESOURCE_EXHAUSTED,
    // FAILED_PRECONDITION, OUT_OF_RANGE, INTERNAL and everything above 14.
    default: return INTERNAL;
  }
}

ResultCode map_reply_code(uint32_t reply_code) {
  // So reply code 9 gives UNKNOWN, not NO_UPDATE.
  if (reply_code <= 8) return static_cast<ResultCode>(reply_code);
  return UNKNOWN;
}
