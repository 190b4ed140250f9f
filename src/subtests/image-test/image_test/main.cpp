/*
 * Hands the command-line arguments to picture_main and returns its exit status unchanged.
 */
#include "picture_app.h"

int main(int argc, char** argv) { return picture_main(argc, argv); }
