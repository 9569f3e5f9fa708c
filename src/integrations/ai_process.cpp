#include "integrations/ai_process.hpp"

#include <signal.h>

namespace ai_process {

// Every failure is ignored: a group whose members have all ended is already what is wanted.
ProcessTree::~ProcessTree() {
    if (m_group > 1) ::killpg(m_group, SIGKILL);
}

}  // namespace ai_process
