#pragma once

namespace veloran {

class App;

// Application information for the page: name, version, identifier, package
// format and the version of the window shell.
void register_app_info_operations(App& app);

}  // namespace veloran
