// linekit_barcode: the serial-number barcode test.
#include "key_scan_app.h"

int main(int argc, char** argv) {
  // Local rather than global: the application closes its fonts when it goes,
  // and must go while the text module it draws with is still there.
  KeyScanApp app;
  keyscan scanner;
  return barcode_main(app, scanner, argc, argv);
}
