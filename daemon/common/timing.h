// Every wait and retry of the daemons in one record. The defaults are the
// values the daemons run with; unit tests shorten them before starting
// anything, and at least one test per rule keeps the real value.
#pragma once

#include <chrono>

struct Timing {
  using ms = std::chrono::milliseconds;

  // Frame: slice of the connect wait between checks for a terminating signal.
  ms connect_slice{1000};
  // Frame: from a terminating signal, how long the statehub calls in flight
  // and those that stopping makes may take before they are cancelled.
  ms shutdown_grace{1500};
  // Notification reader: one pass of the reconnect wait.
  ms reconnect_pass{1000};
  // Notification reader: a stream that ends within this time without a
  // notification counts towards the re-subscribe spin guard.
  ms resubscribe_guard{1000};

  // arbiterd: deadline of each call that re-fetches the rule cache after a
  // re-subscription (it runs on the reader thread, which stop() joins).
  ms rule_refetch_deadline{5000};
  // arbiterd: how long a publication statehub accepted is laid over its
  // reports while no notification carrying it has come; past this, what
  // statehub reports (perhaps another writer's state) counts on its own.
  ms unreported_publication_hold{5000};

  // beacond lamp connection: the bind record, then its version bytes.
  ms bind_record_wait{10000};
  ms bind_version_window{200};
  // beacond lamp connection: a frame header, then its payload; the pause
  // after each handled frame; the station ping period; the deadline of one
  // frame written to a lamp.
  ms frame_header_wait{10000};
  ms frame_payload_wait{5000};
  ms frame_pause{500};
  ms ping_interval{1000};
  ms lamp_send_deadline{5000};
  // beacond registry: ReadyCommander deadline of the resynchronisation.
  ms resync_ready_deadline{5000};

  // beacond start-up: ReadyCommander tries and the deadline of each.
  int ready_commander_tries{30};
  ms ready_commander_deadline{1000};
  // beacond commander: tries to listen on the lamp port and the pause after
  // each failed one; the pause after a failed accept; the reap sweep period.
  int listen_tries{30};
  ms listen_retry{1000};
  ms accept_error_pause{100};
  ms watch_interval{5000};
  // beacond discovery: pause between set-up, address and announce attempts;
  // receive timeout of the discovery socket (the stop check period).
  ms discovery_retry{1000};
  ms discovery_receive_timeout{1000};
  // beacond configuration cache: deadline of each re-fetch after a
  // re-subscription; control receiver: GetCurrentLuminousStates deadline.
  ms config_refetch_deadline{5000};
  ms luminous_states_deadline{5000};
  // beacond wireless children: the pause after each frame to a parent lamp.
  ms uhf_child_pause{30};
};

// The process-wide record. Not synchronised: set it before starting threads.
Timing& timing();

// Restores every default (for test fixtures).
void reset_timing();
