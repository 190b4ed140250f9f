// beacond: the lamp commander. The frame connects to statehub; the start
// step builds the Commander (with its configuration cache), the registry and
// the control receiver, announces beacond to statehub, starts the lamp
// network and only then the control receiver. The stop step takes them down
// in the reverse order.
#pragma once

// The whole life of the process; its exit status.
int run_beacond(int argc, char** argv);
