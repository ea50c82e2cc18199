/*
 * Turns the command line into an Options value, or throws ToolError(kExitUsage) at the first
 * mistake found. parseOptions first walks the arguments, storing each option's value through
 * lookup tables and collecting the rest as positional. It then checks the combination as a whole,
 * using the set of options seen and the fields already filled. File names are only stored here;
 * nothing is opened. The help text is kept separately at the end.
 */
#include "tools/tamsor-render/options.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "tools/tamsor-render/errors.h"

namespace render {

namespace {

// Strips spaces and tabs only. A text of nothing else becomes empty, which parseSetting then
// treats as missing.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  // Without this return, substr would start at npos and throw std::out_of_range instead of a usage
  // error.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

int integerArgument(const std::string& option, const std::string& text, int lo, int hi) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The end pointer must reach the terminator, so "512x" is refused. Empty text needs its own test
  // because strtol answers 0 for it and stops at the terminator too. A number too large for long
  // comes back as the largest long, which the range test refuses for the limits used here.
  if (text.empty() || *end != '\0' || v < lo || v > hi)
    throw ToolError(kExitUsage, option + " takes a whole number from " + std::to_string(lo) + " to " +
                                    std::to_string(hi) + ", not " + quoted(text));
  return static_cast<int>(v);
}

Setting parseSetting(const std::string& text) {
  // The last equals sign splits, so a title may contain one but a value may not: "A=B=1" sets
  // "A=B" to "1". The value stays text here, as its meaning depends on the parameter.
  const auto eq = text.rfind('=');
  Setting s;
  if (eq != std::string::npos) {
    s.title = trim(text.substr(0, eq));
    s.value = trim(text.substr(eq + 1));
  }
  // A text without an equals sign leaves both parts empty and is caught here as well.
  if (s.title.empty() || s.value.empty())
    throw ToolError(kExitUsage, "--set takes \"TITLE=VALUE\", for example \"Threshold ch1=-24\", not " + quoted(text));
  return s;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  using Handler = std::function<void(const std::string&)>;
  // The handlers write into o through a reference, so they are usable only during this call. A
  // handler may throw for a bad value, which ends the parsing at that argument.
  const std::map<std::string, Handler> withValue = {
      {"--bundle", [&](const std::string& v) { o.bundle = v; }},
      {"--sidechain", [&](const std::string& v) { o.sidechain = v; }},
      {"--set", [&](const std::string& v) { o.settings.push_back(parseSetting(v)); }},
      {"--preset", [&](const std::string& v) { o.preset = v; }},
      {"--load", [&](const std::string& v) { o.loadState = v; }},
      {"--save", [&](const std::string& v) { o.saveState = v; }},
      {"--format", [&](const std::string& v) { o.format = v; }},
      {"--plot", [&](const std::string& v) { o.plot = v; }},
      {"--make-demo", [&](const std::string& v) { o.makeDemo = v; }},
      {"--block", [&](const std::string& v) { o.blockSize = integerArgument("--block", v, 1, 65536); }},
      {"--precision",
       [&](const std::string& v) {
         if (v != "32" && v != "64") throw ToolError(kExitUsage, "--precision takes 32 or 64, not " + quoted(v));
         o.precision = v == "32" ? 32 : 64;
       }},
  };
  // A flag's entry points straight at its field in o; finding the flag sets it to true.
  const std::map<std::string, bool*> flags = {{"--list-params", &o.listParams}, {"--info", &o.info},
                                              {"--quiet", &o.quiet},             {"--help", &o.help},
                                              {"--report", &o.report},
                                              {"--version", &o.version}};
  // Short names are translated before any lookup, so "-b X --bundle Y" counts as a repeat. Short
  // options cannot be joined with each other or with a value: "-qb" is an unknown option.
  const std::map<std::string, std::string> shortNames = {{"-b", "--bundle"}, {"-k", "--sidechain"}, {"-s", "--set"},
                                                         {"-p", "--preset"}, {"-q", "--quiet"},     {"-h", "--help"}};

  std::vector<std::string> positional;
  std::set<std::string> seen;  // every option, for the repeats and the combinations refused below
  bool onlyPositional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" is positional, which lets it stand for standard input. An empty argument lands
    // here too and is refused after the loop.
    if (onlyPositional || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    // The first "--" is dropped and makes all that follows positional, so a file name may begin
    // with a dash.
    if (arg == "--") {
      onlyPositional = true;
      continue;
    }
    std::string value;
    bool inlineValue = false;
    // Only long options take an inline value, split at the first equals sign: "--set=Threshold
    // ch1=-24" gives "--set" and "Threshold ch1=-24", which parseSetting then splits again.
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    if (const auto s = shortNames.find(arg); s != shortNames.end()) arg = s->second;
    if (const auto f = flags.find(arg); f != flags.end()) {
      // Tests the presence of the equals sign, not the value, so "--quiet=" is refused too.
      // Repeating a flag is harmless and allowed.
      if (inlineValue) throw ToolError(kExitUsage, arg + " takes no value");
      *f->second = true;
    } else if (const auto h = withValue.find(arg); h != withValue.end()) {
      // The next argument is taken whatever it looks like, so a value may begin with a dash:
      // "--set -x=1" sets "-x". With no argument left the value stays empty and is refused below.
      // An inline "--plot=" does not reach for the next argument either.
      if (!inlineValue && i + 1 < args.size()) value = args[++i];
      // An empty value is most often an unset shell variable; taking it as "none" would drop the option silently.
      if (value.empty()) throw ToolError(kExitUsage, arg + " needs a value");
      // Taking the first or the last of two would quietly drop the other.
      if (arg != "--set" && seen.count(arg))
        throw ToolError(kExitUsage, arg + " is given twice; give it once");
      h->second(value);
    } else {
      throw ToolError(kExitUsage, "unknown option " + quoted(arg) + " (see --help)");
    }
    // Recorded under the long name, and only after the repeat test above, or the first use would
    // already count as a repeat.
    seen.insert(arg);
  }

  // Help and version skip the checks of combinations below, but not the errors of the loop: an
  // unknown option beside --help still throws.
  if (o.help || o.version) return o;
  // The demo is a command of its own, so nothing it writes can come before a mistake elsewhere is found.
  if (!o.makeDemo.empty())
    for (const auto& g : seen)
      if (g != "--make-demo" && g != "--bundle" && g != "--quiet")
        throw ToolError(kExitUsage, "--make-demo writes the demo signals and nothing else; give " + g + " in another command");
  if (!o.makeDemo.empty() && !positional.empty())
    throw ToolError(kExitUsage, "--make-demo writes the demo signals and nothing else; render " + quoted(positional[0]) +
                                    " in another command");
  if (o.info && o.listParams) throw ToolError(kExitUsage, "--info and --list-params are two commands; give one");
  // Both commands end before any audio is touched, so file names beside them are refused rather
  // than ignored.
  for (const auto& [flag, on] : {std::pair{"--info", o.info}, {"--list-params", o.listParams}})
    if (on && !positional.empty())
      throw ToolError(kExitUsage, std::string(flag) + " stops before rendering; leave out INPUT and OUTPUT, or " + flag);
  // --list-params has no such rule, so it can be combined with --save.
  if (o.info && !o.saveState.empty()) throw ToolError(kExitUsage, "--info saves nothing; leave out --save, or --info");
  // Must come before the names are stored, because an empty o.input means "no files given" further
  // down. A third argument is left to the count check.
  for (size_t k = 0; k < positional.size() && k < 2; ++k)
    if (positional[k].empty()) throw ToolError(kExitUsage, std::string(k ? "OUTPUT" : "INPUT") + " needs a file name, not ''");
  if (positional.size() == 2) {
    o.input = positional[0];
    o.output = positional[1];
  } else if (positional.size() == 1) {
    // One name alone is an error even beside --save, which would otherwise be enough without
    // files.
    throw ToolError(kExitUsage, "missing OUTPUT after " + quoted(positional[0]) + " (see --help)");
  } else if (positional.size() > 2) {
    throw ToolError(kExitUsage, "unexpected argument " + quoted(positional[2]) + "; give one INPUT and one OUTPUT");
  } else if (!o.listParams && !o.info && o.saveState.empty() && o.makeDemo.empty()) {
    // Without files, one of --list-params, --info, --save or --make-demo has to give the run a
    // purpose; "--load FILE" alone ends here.
    throw ToolError(kExitUsage, "nothing to do: give INPUT and OUTPUT files (see --help)");
  }
  // These options act only on a render, so without files they would have no effect: "--info --plot
  // a.png" is refused. The first one in table order is named, not the first on the command line.
  if (o.input.empty()) {
    for (const auto& [given, name] : {std::pair{!o.sidechain.empty(), "--sidechain"}, {!o.plot.empty(), "--plot"},
                                      {!o.format.empty(), "--format"}, {o.report, "--report"}})
      if (given) throw ToolError(kExitUsage, std::string(name) + " needs INPUT and OUTPUT files");
  }
  // Past the checks, input and output are either both set or both empty.
  return o;
}

// Nothing ties this text to the tables in parseOptions, so a new option or a changed default has
// to be entered here by hand. The raw string starts right after its opening bracket and ends with
// a newline, so it prints without a blank first line and needs no newline added.
std::string usageText() {
  return R"(Usage: tamsor-render [OPTIONS] INPUT OUTPUT
       tamsor-render [OPTIONS] --info | --list-params | --save STATE
       tamsor-render --make-demo FOLDER

Renders an audio file through a VST 3 effect plug-in (Tamsor unless --bundle names another) and writes
the result at the input's sample rate; INPUT - reads standard input. Settings apply in this order: --load,
--preset, then each --set. Every option but --set is given once, and one command at a time.

Plug-in and settings:
  -b, --bundle DIR        the .vst3 bundle (default: Tamsor.vst3 in ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3)
  -p, --preset NAME|N     apply a factory preset, by name or index (see --info)
  -s, --set "TITLE=VALUE" set a parameter by title to a plain value in its own unit, e.g. "Threshold ch1=-24";
                          switches and lists take their texts ("on", "off") or 0/1; may be repeated.
                          For Tamsor, "Side-chain=on" switches the detectors to the side-chain key
                          (a state record field, not a host parameter; see --list-params)
      --load FILE         load a state: a .vstpreset file, or the plug-in's own state record
      --save FILE         save the state after all settings: .vstpreset when FILE ends so, otherwise the record
      --list-params       list the parameters (title, value with unit, range) after all settings, then stop
      --info              show the plug-in's class, buses and factory presets, then stop

Rendering:
  -k, --sidechain FILE    side-chain key, mono or stereo at INPUT's rate, fed to input channels 3 and 4
      --block N           samples per processing block (default 512)
      --precision 32|64   sample size of processing (default 64 when the plug-in offers it)
      --format F          output samples: pcm8, pcm16, pcm24, pcm32, float, double (default: as INPUT);
                          the container follows OUTPUT's extension (.wav, .flac, .aiff, .ogg, ...)
      --plot FILE.png     draw input level, key level and applied gain over time, and the static curve
      --report            after rendering, print each output the plug-in reports (for Tamsor: gain reduction,
                          detector and output level per channel), its largest value and its value at the end
  -q, --quiet             no progress bar (it is shown only on a terminal anyway); notes still appear
      --make-demo FOLDER  write the demo signals pad.wav and drums.wav into FOLDER, and nothing else

  -h, --help, --version

OUTPUT, the plot and the saved state are written to temporary files and renamed only when everything
succeeded. Each must be a regular file or a new name (a link is followed), and none may be a file read
(INPUT, the key, the state loaded), except that --save may write over the state loaded.
A mono INPUT gives a stereo OUTPUT; a 4-channel INPUT feeds channels 3 and 4 to the plug-in as the key.
Exit codes: 0 done, 1 output not written, 2 wrong command line, 3 unreadable or unsuitable input, key or
state file, 4 bundle or plug-in failure, 5 unknown parameter, preset or value out of range, 130 interrupted.
)";
}

}  // namespace render
