// Renders a plug-in's artwork: each SVG of a manifest is either rendered to a PNG of the
// stated pixel size or kept as SVG, and all of them are written into one C++ source as byte
// arrays. With --contact-sheet it also draws every picture into one overview image.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Resource
{
    juce::String name;      // symbol, e.g. resource_CAboutBox_aboutbox_bg_png
    juce::String kind;      // "png" or "svg"
    int width = 0, height = 0;
    juce::MemoryBlock data;
};

int fail (const juce::String& message)
{
    std::fprintf (stderr, "artwork: %s\n", message.toRawUTF8());
    return 1;
}

std::unique_ptr<juce::Drawable> parseSvg (const juce::String& text, float& svgW, float& svgH)
{
    auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->hasTagName ("svg"))
        return nullptr;
    svgW = (float) xml->getDoubleAttribute ("width");
    svgH = (float) xml->getDoubleAttribute ("height");
    return juce::Drawable::createFromSVG (*xml);
}

// Draws the SVG's whole canvas (not just its ink) into width x height pixels.
juce::Image render (const juce::Drawable& drawable, float svgW, float svgH, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    drawable.draw (g, 1.0f, juce::AffineTransform::scale ((float) width / svgW, (float) height / svgH));
    return image;
}

// Appends the bytes as adjacent C string literals: printable characters as they are, the rest
// as three-digit octal escapes (which cannot run into a following digit). The sources run to
// megabytes, so they grow in one reserved std::string rather than by juce::String copies.
void appendBytesAsLiteral (std::string& out, const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const unsigned char*> (block.getData());
    out += '"';
    for (size_t i = 0; i < block.getSize(); ++i)
    {
        const auto c = p[i];
        if (c >= 32 && c < 127 && c != '\\' && c != '"' && c != '?')
            out += (char) c;
        else
        {
            char esc[5];
            std::snprintf (esc, sizeof (esc), "\\%03o", (unsigned) c);
            out += esc;
        }
        if (i % 120 == 119)
            out += "\"\n\"";
    }
    out += '"';
}

bool writeText (const juce::File& file, const std::string& text)
{
    return file.replaceWithData (text.data(), text.size());
}

bool writeSources (const std::vector<Resource>& resources, const juce::File& folder, const juce::String& ns)
{
    const std::string space = ns.toStdString();
    std::string header, source;
    header += "#pragma once\n// Generated from the artwork manifest; do not edit.\n\nnamespace " + space + "\n{\n";
    for (const auto& r : resources)
    {
        const auto name = r.name.toStdString();
        header += "    extern const char " + name + "[];\n"
                + "    const int " + name + "Size = " + std::to_string (r.data.getSize()) + ";\n";
    }
    header += "\n    // Number of resources.\n    const int namedResourceListSize = " + std::to_string (resources.size()) + ";\n"
              "    // Symbol names of all resources.\n    extern const char* const namedResourceList[];\n"
              "    // The data of the resource `name` (a symbol name), or null; sets `size`.\n"
              "    const char* getNamedResource (const char* name, int& size);\n}\n";

    size_t bytes = 0;
    for (const auto& r : resources)
        bytes += r.data.getSize();
    source.reserve (bytes * 4 + 4096 * (resources.size() + 1));
    source += "// Generated from the artwork manifest; do not edit.\n#include \"" + space + ".h\"\n#include <cstring>\n\nnamespace " + space + "\n{\n";
    for (const auto& r : resources)
    {
        source += "extern const char " + r.name.toStdString() + "[] =\n";
        appendBytesAsLiteral (source, r.data);
        source += ";\n";
    }
    source += "\nconst char* const namedResourceList[] = {\n";
    for (const auto& r : resources)
        source += "    \"" + r.name.toStdString() + "\",\n";
    source += "};\n\nconst char* getNamedResource (const char* name, int& size)\n{\n";
    for (const auto& r : resources)
    {
        const auto name = r.name.toStdString();
        source += "    if (std::strcmp (name, \"" + name + "\") == 0) { size = " + name + "Size; return " + name + "; }\n";
    }
    source += "    size = 0;\n    return nullptr;\n}\n}\n";

    folder.createDirectory();
    return writeText (folder.getChildFile (ns + ".h"), header) && writeText (folder.getChildFile (ns + ".cpp"), source);
}

bool writeContactSheet (const std::vector<Resource>& resources, const juce::File& file)
{
    const int cellW = 230, cellH = 190, cols = 6;
    const int rows = ((int) resources.size() + cols - 1) / cols;
    juce::Image sheet (juce::Image::ARGB, cellW * cols, cellH * rows + 40, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xffe9edf0));
    g.setColour (juce::Colour (0xff1d2831));
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawText ("Tavisk and GUI kit artwork (" + juce::String ((int) resources.size()) + " pictures)", 10, 6, cellW * cols - 20, 28,
                juce::Justification::centredLeft);

    for (size_t i = 0; i < resources.size(); ++i)
    {
        const auto& r = resources[i];
        const int x = (int) (i % cols) * cellW, y = 40 + (int) (i / cols) * cellH;
        const juce::Rectangle<int> box (x + 10, y + 8, cellW - 20, cellH - 56);
        for (int cy = box.getY(); cy < box.getBottom(); cy += 8)       // checkerboard shows transparency
            for (int cx = box.getX(); cx < box.getRight(); cx += 8)
            {
                g.setColour (((cx - box.getX()) / 8 + (cy - box.getY()) / 8) % 2 == 0 ? juce::Colour (0xffcfd6dc) : juce::Colour (0xffb8c1c9));
                g.fillRect (juce::Rectangle<int> (cx, cy, 8, 8).getIntersection (box));
            }
        juce::Image picture;
        if (r.kind == "png")
            picture = juce::ImageFileFormat::loadFrom (r.data.getData(), r.data.getSize());
        else
        {
            float w = 0, h = 0;
            if (auto d = parseSvg (r.data.toString(), w, h))
                picture = render (*d, w, h, r.width, r.height);
        }
        if (picture.isValid())
            g.drawImage (picture, box.toFloat(), juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
        g.setColour (juce::Colour (0xff1d2831));
        g.setFont (11.0f);
        g.drawFittedText (r.name.fromFirstOccurrenceOf ("resource_", false, false), x + 6, y + cellH - 46, cellW - 12, 28,
                          juce::Justification::centred, 2);
        g.setColour (juce::Colour (0xff5d6a74));
        g.drawText (juce::String (r.width) + " x " + juce::String (r.height) + " " + r.kind.toUpperCase(),
                    x + 6, y + cellH - 18, cellW - 12, 14, juce::Justification::centred);
    }
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (sheet, out);
}

// Reads every picture of `manifest` into `resources`; returns an error text or nothing.
juce::String readManifest (const juce::File& manifest, std::vector<Resource>& resources)
{
    if (! manifest.existsAsFile())
        return "cannot read " + manifest.getFullPathName();
    juce::StringArray lines;
    manifest.readLines (lines);
    for (auto line : lines)
    {
        line = line.trim();
        if (line.isEmpty() || line.startsWith ("#"))
            continue;
        auto parts = juce::StringArray::fromTokens (line, " ", {});
        if (parts.size() != 4 || (parts[1] != "png" && parts[1] != "svg"))
            return "bad manifest line: " + line;

        Resource r;
        r.kind = parts[1];
        r.name = parts[0] + "_" + r.kind;
        r.width = parts[2].getIntValue();
        r.height = parts[3].getIntValue();
        const auto svgFile = manifest.getParentDirectory().getChildFile (parts[0] + ".svg");
        const auto text = svgFile.loadFileAsString();
        float svgW = 0, svgH = 0;
        auto drawable = parseSvg (text, svgW, svgH);
        if (drawable == nullptr || svgW <= 0 || svgH <= 0 || r.width <= 0 || r.height <= 0)
            return "cannot read " + svgFile.getFullPathName();

        if (r.kind == "svg")
        {
            r.data.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }
        else
        {
            juce::MemoryOutputStream png (r.data, false);
            if (! juce::PNGImageFormat().writeImageToStream (render (*drawable, svgW, svgH, r.width, r.height), png))
                return "cannot encode " + r.name;
        }
        resources.push_back (std::move (r));
    }
    return {};
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::Array<juce::File> manifests;
    juce::File outFolder, contactSheet;
    juce::String ns;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String key (argv[i]), value (argv[i + 1]);
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        if (key == "--manifest") manifests.add (file);
        else if (key == "--out") outFolder = file;
        else if (key == "--namespace") ns = value;
        else if (key == "--contact-sheet") contactSheet = file;
        else return fail ("unknown option " + key);
    }
    const bool oneManifest = manifests.size() == 1 && manifests[0].existsAsFile();
    const bool sheetOnly = manifests.size() > 1 && ns.isEmpty() && contactSheet != juce::File();
    if (! oneManifest && ! sheetOnly)
        return fail ("usage: --manifest <manifest.txt> [--out <folder> --namespace <name>] [--contact-sheet <png>];"
                     " several --manifest options only for a contact sheet");

    std::vector<Resource> resources;
    for (const auto& manifest : manifests)
    {
        const auto error = readManifest (manifest, resources);
        if (error.isNotEmpty())
            return fail (error);
    }

    if (ns.isNotEmpty() && ! writeSources (resources, outFolder, ns))
        return fail ("cannot write sources into " + outFolder.getFullPathName());
    if (contactSheet != juce::File() && ! writeContactSheet (resources, contactSheet))
        return fail ("cannot write " + contactSheet.getFullPathName());
    return 0;
}
