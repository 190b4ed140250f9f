/*
 * Hands the command line to panel_main and returns its exit status.
 */
#include "panel_app.h"

int main(int argc, char** argv) { return panel_main(argc, argv); }
