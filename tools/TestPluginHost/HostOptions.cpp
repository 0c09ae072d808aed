/*
 * Turns the command line into one options value in a single left-to-right pass, then checks the
 * rules that span several options. Bare flags are matched first; any other argument takes the one
 * after it as its value, even if that begins with dashes. The first failure fills the error text
 * and returns nothing, so a half-filled result never gets out. The state to restore is not built
 * while parsing but on request, from whichever state option was given.
 */
#include "HostOptions.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Succeeds only if strtod consumes the text to its last character: "48000" and "1e3" pass, "48k"
// does not. The empty check is needed because an empty string also leaves end on the terminator.
bool toNumber (const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod (text.c_str(), &end);
    return ! text.empty() && end != nullptr && *end == '\0';
}

} // namespace

const char* hostUsage()
{
    return "usage: TestPluginHost --plugin PATH.vst3 [--link-role send|receive|none --link-source KEY]\n"
           "         [--state-json TEXT | --state-file PATH] [--signal tone|ramp|silence|file] [--tone HZ]\n"
           "         [--amplitude A] [--input FILE] [--rate HZ] [--block N] [--channels N] [--seconds S]\n"
           "         [--report-ms MS] [--min-blocks N] [--record-raw PATH] [--save-state PATH] [--clock-phase 0..1] [--editor]\n"
           "         [--list-parameters] [--set-parameter NAME=VALUE]... [--print-editor-size]\n"
           "         [--sidechain N [--sidechain-only]]\n"
           "  --save-state PATH writes the plug-in's state at the end; an empty state removes PATH.\n";
}

// --state-file takes precedence over --state-json, which takes precedence over --link-role. File
// bytes are returned as stored, with no NUL added.
std::string HostOptions::stateBytes() const
{
    if (! stateFile.empty())
    {
        std::ifstream in (stateFile, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string json = stateJson;
    // -2 is the untouched default and -1 an explicit "none", so this asks whether --link-role was
    // given. "send" with source 7 yields {"connectionType":0,"index":7,"version":1}.
    if (json.empty() && linkRole >= -1)
        json = "{\"connectionType\":" + std::to_string (linkRole) + ",\"index\":" + std::to_string (linkSource) + ",\"version\":1}";
    // The NUL counts towards size(), so it is encoded and handed to the plug-in along with the
    // text.
    if (! json.empty())
        json.push_back ('\0');
    return json;
}

std::optional<HostOptions> parseHostOptions (int argc, const char* const* argv, std::string& error)
{
    HostOptions o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string key = argv[i];
        if (key == "--editor")
        {
            o.editor = true;
            continue;
        }
        if (key == "--list-parameters")
        {
            o.listParameters = true;
            continue;
        }
        if (key == "--print-editor-size")
        {
            o.printEditorSize = true;
            continue;
        }
        if (key == "--sidechain-only")
        {
            o.sidechainOnly = true;
            continue;
        }
        // Every option from here on needs a value; without this check the read below would run
        // into the end of argv.
        if (i + 1 >= argc)
        {
            error = "missing value after " + key;
            return std::nullopt;
        }
        const std::string value = argv[++i];
        double number = 0.0;
        // Tried on every value, paths included; the outcome matters only to options that call
        // needNumber.
        const bool isNumber = toNumber (value, number);
        // Both bounds are inclusive, so --block takes 16 and 16384. It sets the error itself,
        // leaving callers just to return. Callers that cast to an integer drop the fraction: 512.9
        // becomes 512.
        const auto needNumber = [&] (double low, double high) {
            if (! isNumber || number < low || number > high)
            {
                error = "bad value for " + key + ": " + value;
                return false;
            }
            return true;
        };

        if (key == "--plugin") o.plugin = value;
        else if (key == "--state-json") o.stateJson = value;
        else if (key == "--state-file") o.stateFile = value;
        else if (key == "--link-role")
        {
            if (value == "send") o.linkRole = 0;
            else if (value == "receive") o.linkRole = 1;
            else if (value == "none") o.linkRole = -1;
            else { error = "bad value for --link-role: " + value; return std::nullopt; }
        }
        else if (key == "--link-source") { if (! needNumber (-1, 100000)) return std::nullopt; o.linkSource = static_cast<int> (number); }
        else if (key == "--signal")
        {
            if (value != "tone" && value != "ramp" && value != "silence" && value != "file") { error = "bad value for --signal: " + value; return std::nullopt; }
            o.signal = value;
        }
        else if (key == "--tone") { if (! needNumber (1, 96000)) return std::nullopt; o.toneHz = number; }
        else if (key == "--amplitude") { if (! needNumber (0, 1)) return std::nullopt; o.amplitude = static_cast<float> (number); }
        else if (key == "--input") { o.inputFile = value; o.signal = "file"; }
        else if (key == "--rate") { if (! needNumber (8000, 384000)) return std::nullopt; o.sampleRate = number; }
        else if (key == "--block") { if (! needNumber (16, 16384)) return std::nullopt; o.blockSize = static_cast<int> (number); }
        else if (key == "--channels") { if (! needNumber (1, 64)) return std::nullopt; o.channels = static_cast<int> (number); }
        else if (key == "--seconds") { if (! needNumber (0, 1e6)) return std::nullopt; o.seconds = number; }
        else if (key == "--report-ms") { if (! needNumber (10, 600000)) return std::nullopt; o.reportMs = static_cast<int> (number); }
        else if (key == "--min-blocks") { if (! needNumber (0, 1e12)) return std::nullopt; o.minBlocks = static_cast<long long> (number); }
        else if (key == "--record-raw") o.recordRaw = value;
        else if (key == "--save-state") o.saveState = value;
        else if (key == "--set-parameter")
        {
            // The first '=' splits, so "Mix=a=b" sets Mix to "a=b" and "Mix=" gives an empty text,
            // while "=3" is rejected. Repeats are kept in order, so a later setting of the same
            // name is applied last.
            const auto equals = value.find ('=');
            if (equals == std::string::npos || equals == 0)
            {
                error = "bad value for --set-parameter: " + value;
                return std::nullopt;
            }
            o.parameters.emplace_back (value.substr (0, equals), value.substr (equals + 1));
        }
        else if (key == "--sidechain") { if (! needNumber (1, 64)) return std::nullopt; o.sidechainChannels = static_cast<int> (number); }
        else if (key == "--clock-phase") { if (! needNumber (0, 1)) return std::nullopt; o.clockPhase = number; }
        else
        {
            error = "unknown option " + key;
            return std::nullopt;
        }
    }
    // These checks wait for the end of the loop so that the order of the options does not matter.
    if (o.plugin.empty())
    {
        error = "--plugin is required";
        return std::nullopt;
    }
    // 0 can only mean that --sidechain was not given, as its smallest accepted value is 1.
    if (o.sidechainOnly && o.sidechainChannels == 0)
    {
        error = "--sidechain-only needs --sidechain";
        return std::nullopt;
    }
    // --input selects the "file" signal by itself, so this catches --signal file on its own or
    // with an empty path.
    if (o.signal == "file" && o.inputFile.empty())
    {
        error = "--signal file needs --input";
        return std::nullopt;
    }
    return o;
}
