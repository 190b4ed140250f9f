// Wireless children updates and firmware transfers are not built yet. Their
// requests fail honestly, so statehub and the log see that nothing was done.
#include "commander.h"

namespace {

Result<> not_built() { return Result<>::error(UNIMPLEMENTED, "not built yet"); }

}  // namespace

Result<> Commander::update_uhf_children(const qx7::LampLuminousStates&) { return not_built(); }
Result<> Commander::update_uhf_child(uint32_t, const qx7::LuminousPattern&) { return not_built(); }
Result<> Commander::update_uhf_child_all(const qx7::LuminousPattern&) { return not_built(); }
Result<> Commander::get_required_update() { return not_built(); }
Result<> Commander::update_lamp_firmware(uint32_t) { return not_built(); }
Result<> Commander::continued_update_lamp_firmware(uint32_t) { return not_built(); }
Result<> Commander::cancel_update_lamp_firmware(uint32_t) { return not_built(); }
