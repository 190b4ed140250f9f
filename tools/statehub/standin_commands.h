// The stand-in program's command language, one command per line:
//   push <topic> <sub_type> <token> [<payload>]   send a notification
//   config <Installation text>                    replace parts, announce them
//   load <file>                                   same, from an installation file
//   reply <Rpc> <code> [<message>]                answer with this reply code
//   fail <Rpc> <grpc-code> [<message>]            fail with this gRPC status
//   normal <Rpc>                                  back to normal answers
//   stall <Rpc> / release <Rpc>                   hold calls / let them go
//   echo-delay <milliseconds>                     send the Set calls' echoes later
//   end-streams                                   end every open stream once
//   refuse on|off                                 end new subscriptions at once
//   stop / start / restart                        stop or resume listening
//   quit                                          end the program
// Blank lines and lines starting with '#' are ignored. See README.md.
#pragma once

#include <string>

#include "statehub_standin.h"

namespace statehub {

// True for the name of an RPC the stand-in serves ("Subscribe" included).
bool is_rpc_name(const std::string& name);

// Reads an installation file in text format; errors read "path: line L, column C: ...".
bool load_installation_file(const std::string& path, Installation* out, std::string* error);

class CommandRunner {
 public:
  // `listen_address` is used by `start` until the stand-in has listened once.
  CommandRunner(StandIn& hub, std::string listen_address);

  // Runs one command line. A bad line changes nothing: false, and `error`
  // says what is wrong with it.
  bool run(const std::string& line, std::string* error);
  bool quit_requested() const { return quit_; }

 private:
  StandIn& hub_;
  std::string listen_address_;
  bool quit_ = false;
};

}  // namespace statehub
