#pragma once

#include <webkit2/webkit2.h>

namespace veloran {

class App;

// Serves the page's files from the compiled-in table: the lookup and
// decompression run on a worker, the response is finished on the main thread.
void register_page_scheme(WebKitWebContext* context, App& app);

}  // namespace veloran
