/*
 * Hands the command line to screen_main and returns its exit status.
 */
#include "screen_app.h"

int main(int argc, char** argv) { return screen_main(argc, argv); }
