// brindle-cli: the command line over the recovery engine.
#include <malloc.h>

#include <cstdio>

#include "cli/CliSupport.h"

int main(int argc, char** argv) {
  using namespace brindle::cli;
  // A save hands millions of small buffers between threads: memory freed
  // is kept for the next ones rather than given back to the system and
  // faulted in again.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  CLI::App app{"Brindle: recovers data from VHDX virtual disks (the disk is only ever read)", "brindle-cli"};
  app.require_subcommand(1);
  app.fallthrough();  // global options may follow the subcommand
  GlobalOptions options;
  addGlobalOptions(app, options);
  Command command;
  registerInfo(app, options, command);
  registerImage(app, options, command);
  registerVolumes(app, options, command);
  registerList(app, options, command);
  registerSave(app, options, command);
  registerCandidates(app, options, command);
  registerCarve(app, options, command);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const std::vector<std::string> stray = app.remaining();
    if (app.get_subcommands().empty() && (stray.empty() || stray.front().rfind('-', 0) != 0)) {
      // No subcommand was recognised: name the word that was not one.
      std::string names;
      for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
      if (stray.empty())
        std::fprintf(stderr, "brindle-cli: a subcommand is needed: %s\n", names.c_str());
      else
        std::fprintf(stderr, "brindle-cli: %s is not a subcommand; the subcommands are: %s\n", stray.front().c_str(),
                     names.c_str());
      std::fprintf(stderr, "Run with --help for more information.\n");
      return kExitUsage;
    }
    app.exit(e);
    return kExitUsage;
  }
  return command.run ? command.run() : kExitUsage;
}
