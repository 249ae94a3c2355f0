/*
 * Builds the configuration and page capability on a short-lived thread with an 8 MiB stack and
 * hands them back as one context. The caller never sees a failure: the process exits with status
 * 101 instead.
 */
#include "host/shell/host_context.hpp"

#include <pthread.h>

#include <cstdlib>

#include "host/base/stderr_writer.hpp"

namespace veloran {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct Assembly {
  std::unique_ptr<HostContext> context;
  bool failed = false;
};

void* assemble(void* data) {
  auto* assembly = static_cast<Assembly*>(data);
  // An exception leaving a thread's start function would terminate the process, so it becomes a
  // flag.
  try {
    AppConfig config = make_app_config();
    // Made from the configuration before that is moved into the context.
    PageCapability capability = make_page_capability(config);
    assembly->context.reset(new HostContext{std::move(config), &page_asset_table(), std::move(capability)});
  } catch (...) {
    assembly->failed = true;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<HostContext> assemble_host_context() {
  Assembly assembly;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, assemble, &assembly);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    write_stderr_line("[cockpit] unable to create thread with 8MiB stack");
    std::exit(101);
  }
  // The thread writes into a local of this function, so it must end before that is read.
  pthread_join(thread, nullptr);
  if (assembly.failed || !assembly.context) {
    write_stderr_line("[cockpit] the generated context panicked during creation");
    std::exit(101);
  }
  return std::move(assembly.context);
}

}  // namespace veloran
