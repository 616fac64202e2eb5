#include "app/boletim/boletim.h"

// The two addresses are build settings (SONTERRA_STATUS_SERVER, SONTERRA_WEB_SITE), given to
// this file alone so that changing them rebuilds nothing else.
namespace sonterra::app::boletim {

std::string_view status_server() { return SONTERRA_STATUS_SERVER; }
std::string_view product_site() { return SONTERRA_WEB_SITE; }

}  // namespace sonterra::app::boletim
