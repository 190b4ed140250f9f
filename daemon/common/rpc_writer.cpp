/*
 * Folds a unary call's transport status and statehub's reply into one Result. A transport failure
 * wins over the reply.
 */
#include "rpc_writer.h"

Result<> rpc_outcome(const grpc::Status& status, const qx7::CommonReply& reply) {
  Result<> r;
  if (!status.ok()) {
    r.set_error(map_grpc_status(static_cast<int>(status.error_code())), status.error_message());
  } else if (reply.code() != 0) {
    r.set_error(map_reply_code(reply.code()), reply.message());
  }
  return r;
}
