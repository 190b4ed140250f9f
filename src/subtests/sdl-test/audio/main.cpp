/*
 * Hands the process's arguments and exit status straight to sound_main.
 */
#include "sound_app.h"

int main(int argc, char** argv) { return sound_main(argc, argv); }
