// dravenley-console: the on-site station of a weighing operation.
#include "host/headless.h"
#include "lib/run.h"
#include "platform/signals.h"

int main() {
  platform::block_termination_signals();
  host::HeadlessShell shell;
  return lib::run(shell);
}
