// policy.h -- the job policy every front end applies: what a print request
// (colour, quality, media type, resolution) prints with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace inkband::host {

// The preset a request prints with when it asks for nothing in particular
// (colour, normal quality, plain paper): `inkband print`'s default too.
inline constexpr const char *kDefaultPreset = "color-normal";

enum class Quality { Draft, Normal, High };

// The paper a job is printed on.
enum class MediaType { Plain, Matte, Glossy, Photo };

// Which printer asks: a document printer, or a photo printer whose colour
// output is the eight-plane photo mode.
enum class PrinterKind { Document, Photo };

// What a job asks for, in the words of any front end.
struct JobRequest {
    bool color = true;                   // colour output, or black only
    Quality quality = Quality::Normal;   // print quality
    MediaType media = MediaType::Plain;  // the paper
    int resolution = 0;                  // dots per inch; 0: the preset's own
    PrinterKind printer = PrinterKind::Document;
};

// What the job prints with.
struct PresetChoice {
    const char *preset = nullptr;  // name of a host preset
    int resolution = 0;            // dots per inch, one the device takes
};

// The policy table. Black only, on any paper: draft -> mono-draft, normal and
// high -> mono-fine (there is no finer black preset). Colour:
//
//   media    draft          normal            high
//   Plain    color-draft    color-normal      color-high
//   Matte    color-soft     color-soft        color-soft
//   Glossy   color-dual-black (all qualities)
//   Photo    photo          photo             photo
//
// Matte paper takes ink slowly and shows dots: the second black and
// four-level K of color-soft keep darks smooth. Glossy paper holds a dense
// black, which both blacks give. Photo paper gets the eight-plane mode.
// A photo printer prints colour drafts with color-draft and everything else
// in colour with photo, whatever the paper: the photo mode is what it is for.
//
// The resolution is the request's when it asks for one, else the preset's.
// False with a message when the request names a resolution the device lacks.
bool choosePreset(const JobRequest &request, PresetChoice &choice, std::string &error);

// The same for the preset name alone; null when the request is refused.
const char *presetFor(const JobRequest &request);

// Media type names: the PPD's MediaType choices (Plain, Matte, Glossy,
// Photo) and IPP's media-type keywords (stationery..., photographic-...).
// std::nullopt for a name neither knows.
std::optional<MediaType> mediaTypeFromPpd(std::string_view choice);
std::optional<MediaType> mediaTypeFromIpp(std::string_view keyword);

// The PPD's cupsPrintQuality choices (Draft, Normal, High).
std::optional<Quality> qualityFromPpd(std::string_view choice);

}  // namespace inkband::host
