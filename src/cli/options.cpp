/*
 * Turns argv into an Invocation or a UsageError, with every failure handed back as a value.
 * parse_command_line builds a Parser, whose constructor ties each option to a field. Parser::parse
 * then lets CLI11 fill those fields, sorts its exceptions into help, version and errors, and last
 * applies the rules that span several options. Counts pass through parse_count twice: in the
 * validator, which words the complaint, and in the callback, which stores the number.
 */
#include "cli/options.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <exception>
#include <functional>

#include "ascii.hpp"
#include "version.hpp"

namespace tessel::cli {
namespace {

// More threads than this only queue on the same processors.
constexpr uint64_t kMaxJobs = 1024;

constexpr std::string_view kDescription =
    "Prints the text of documents as tessel-extractd extracts it for \"extract_file\".\n"
    "A DIR is walked as \"scan_dir\" walks it; - reads paths from standard input, one per line.";

// The 2 and 130 here repeat kExitUsage and kExitInterrupted by hand, so a change to either
// constant has to be made in this text too.
constexpr std::string_view kFooter =
    "Exit status: 0 when every file gave text, 1 when some did not (each one is named on\n"
    "standard error), 2 for a usage error, 130 when interrupted.";

// CLI11 takes unsigned numbers through strtoull, which wraps "-5" and reads
// "010" as octal; counts here are plain decimal.
CLI::Validator count_validator(uint64_t min, uint64_t max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        // Digits too large for 64 bits also give nothing here, so 18446744073709551616 gets this
        // first message and not the range one.
        const std::optional<uint64_t> value = parse_count(text);
        if (!value) return "not a whole decimal number: " + text;
        if (*value < min || *value > max) {
          return "out of range " + std::to_string(min) + " to " + std::to_string(max) + ": " + text;
        }
        // To CLI11 an empty string from a validator means the value is accepted; any other text
        // becomes the error.
        return std::string();
      },
      "");
}

// `target` is captured by reference and written during app.parse, so it must outlive the app.
// CLI11 runs the check before the callback, so a refused text is never stored. An option left out
// keeps `target` empty, which differs from an explicit 0.
void add_count(CLI::App& app, const std::string& name, std::optional<uint64_t>& target, const std::string& help) {
  app.add_option_function<std::string>(
         name, [&target](const std::string& text) { target = parse_count(text); }, help)
      ->check(count_validator(0, UINT64_MAX))
      ->type_name("N");
}

// Tests whether the options were given, not their values: --max-chars 0 counts as asking for text.
bool asks_for_text(const ExtractOptions& extract) {
  return extract.max_chars || extract.max_body_chars || extract.tokenize || !extract.redact_namespaces.empty();
}

// CLI11 keeps references to `options` and a captured `this`, so a Parser has to stay at the
// address where it was built until parsing is done.
struct Parser {
  CLI::App app{std::string(kDescription), std::string(kProgramName)};
  CliOptions options;
  std::optional<uint64_t> jobs;

  explicit Parser(unsigned processors) {
    // At least one job, even when the processor count is unknown. kMaxJobs limits what -j accepts,
    // not this default.
    options.jobs = processors == 0 ? 1 : processors;
    app.footer(std::string(kFooter));
    app.set_version_flag("--version", std::string(kProgramName) + " " + kProjectVersion,
                         "Print the version and exit");
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.add_option("FILE|DIR|-", options.inputs, "Documents, folders to walk, or - for a list on standard input")
        ->type_name("");
    app.add_option("--ext", options.ext, "Read every file as this extension instead of its name's")->type_name("EXT");
    add_count(app, "--max-chars", options.extract.max_chars, "The readers' character budget (\"maxChars\")");
    add_count(app, "--max-body-chars", options.extract.max_body_chars,
              "Cut each text to N UTF-16 units (\"maxBodyChars\")");
    app.add_flag("--tokens", options.extract.tokenize, "Add the two search-token strings (\"tokenize\")");
    // A vector option would otherwise swallow the arguments after it. With one value per use,
    // "--redact ns a.pdf" leaves a.pdf as an input.
    app.add_option("--redact", options.extract.redact_namespaces,
                   "A redaction marker namespace (\"redactNamespaces\"); repeatable")
        ->type_name("NAMESPACE")
        ->allow_extra_args(false);
    app.add_flag("--json", options.json, "One JSON object per file and line: {\"path\":...,\"result\":...}");
    app.add_option("--thumbnail", options.thumbnail,
                   "Write the one FILE's preview image to OUT (- for standard output) instead of its text")
        ->type_name("OUT");
    app.add_option_function<std::string>(
           "-j,--jobs", [this](const std::string& text) { jobs = parse_count(text); },
           "Files extracted at once (default: the processors this process may use)")
        ->check(count_validator(1, kMaxJobs))
        ->type_name("N");
    add_count(app, "--max-depth", options.max_depth, "Folder levels a DIR walk goes down (\"maxDepth\", 32)");
    add_count(app, "--max-files", options.max_files, "Files one DIR walk lists at most (\"maxFiles\", 200000)");
  }

  Result<Invocation, UsageError> parse(int argc, const char* const* argv) {
    try {
      // The help and version exceptions derive from CLI::ParseError, so their handlers must come
      // before its own, or --help would end as a usage error.
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      return Invocation{Information{app.help()}};
    } catch (const CLI::CallForVersion& version) {
      return Invocation{Information{std::string(version.what()) + "\n"}};
    } catch (const CLI::ParseError& error) {
      return fail(UsageError{error.what()});
    } catch (const std::exception& error) {
      return fail(UsageError{error.what()});
    }
    // The validator has held the number to 1 through kMaxJobs, so the cast loses nothing.
    if (jobs) options.jobs = static_cast<size_t>(*jobs);
    if (options.inputs.empty()) return fail(UsageError{"no FILE, DIR or - to read"});
    // A lone "-" stands for a list of paths, not one file, so it is refused as well. Only the
    // arguments are judged here; the disk is not looked at.
    if (options.thumbnail && (options.inputs.size() != 1 || options.inputs.front() == "-")) {
      return fail(UsageError{"--thumbnail takes exactly one FILE"});
    }
    if (options.thumbnail && asks_for_text(options.extract)) {
      return fail(UsageError{"--thumbnail takes none of --max-chars, --max-body-chars, --tokens, --redact"});
    }
    // Both the JSON record and the image bytes would go to the same stream. An absent --thumbnail
    // compares unequal to "-".
    if (options.thumbnail == "-" && options.json) {
      return fail(UsageError{"--thumbnail - and --json cannot share standard output"});
    }
    // Moves the options out, so a Parser serves for one parse.
    return Invocation{std::move(options)};
  }
};

}  // namespace

std::string UsageError::message() const {
  return std::string(kProgramName) + ": " + text + "\n" + std::string(kUsageHint) + "\n";
}

// Leading zeros are harmless: "010" gives 10. An empty text, "+5", "-5" and "1e3" give nothing, as
// does a number past 18446744073709551615, which from_chars reports as out of range.
std::optional<uint64_t> parse_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<Invocation, UsageError> parse_command_line(int argc, const char* const* argv, unsigned processors) {
  // CLI11 reports everything by exception; they end here, as values.
  try {
    // Declaring the options can throw too, and that happens outside the handlers in Parser::parse.
    Parser parser(processors);
    return parser.parse(argc, argv);
  } catch (const std::exception& error) {
    return fail(UsageError{error.what()});
  }
}

}  // namespace tessel::cli
