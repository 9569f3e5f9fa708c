/*
 * Refuses a sign-in at once, using neither plugin nor app.
 */
#include "plugins/sign_in.hpp"

#include <string>

namespace plugins::sign_in {

Result<void> sign_in(const catalog::PluginSpec&, app::AppHandle) { return fail(std::string(SIGN_IN_MISSING)); }

}  // namespace plugins::sign_in
