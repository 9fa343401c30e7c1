// job_plan.cpp -- request to plan: the preset from its name or the policy,
// the resolution and line, the overrides, then what the record selects.
#include "host/job_plan.h"

#include "host/device.h"

namespace inkband::host {

namespace {

constexpr int kMaxLine = 32767;  // pixel positions are signed 16-bit

std::string badLineMessage(int width) {
    return "line width must be 1 to " + std::to_string(kMaxLine) + " pixels, got " + std::to_string(width);
}

}  // namespace

std::string unknownPresetMessage(const std::string &name) {
    return "unknown preset '" + name + "' (known: " + presetNames() + ")";
}

std::string badResolutionMessage(int resolution) {
    return "resolution must be " + resolutionList() + " dpi, got " + std::to_string(resolution);
}

bool planJob(const PlanRequest &request, JobPlan &plan, std::string &error) {
    plan = JobPlan{};
    if (request.resolution != 0 && !isSupportedResolution(request.resolution)) {
        error = badResolutionMessage(request.resolution);
        return false;
    }
    const Preset *preset = nullptr;
    if (!request.preset.empty()) {
        preset = findPreset(request.preset);
        if (!preset) {
            error = unknownPresetMessage(request.preset);
            return false;
        }
    } else {
        JobRequest policy = request.policy;
        policy.resolution = request.resolution;
        PresetChoice choice;
        if (!choosePreset(policy, choice, error)) return false;
        preset = findPreset(choice.preset);
    }
    JobPlan resolved;
    resolved.preset = preset;
    resolved.resolution = request.resolution ? request.resolution : preset->resolution;
    resolved.lineWidth = request.lineWidth ? request.lineWidth : lineWidthPixels(resolved.resolution);
    if (resolved.lineWidth < 1 || resolved.lineWidth > kMaxLine) {
        error = badLineMessage(resolved.lineWidth);
        return false;
    }
    resolved.settings = settingsFor(*preset, resolved.resolution, resolved.lineWidth);
    for (const std::string &assignment : request.settings)
        if (!applySetting(resolved.settings, assignment, error)) return false;
    if (request.feed) {
        resolved.settings.alternateMode = 1;
        resolved.colour = preset->monoRequest == 0;
    } else {
        if (resolved.settings.lineWidth < 1) {
            error = badLineMessage(resolved.settings.lineWidth);
            return false;
        }
        if (!planFor(resolved.settings, resolved.mode, error)) return false;
        for (int i = 0; i < resolved.mode.inputPlanes; ++i)
            resolved.colour |= resolved.mode.planes[i].letter != 'K' && resolved.mode.planes[i].letter != 'k';
    }
    // Overrides may turn a colour preset black-only or back: the first
    // preset of the plan's kind lends its default profile then.
    resolved.profilePreset = preset->name;
    if ((preset->monoRequest != 0) == resolved.colour)
        for (const Preset &p : presets())
            if ((p.monoRequest != 0) != resolved.colour) {
                resolved.profilePreset = p.name;
                break;
            }
    plan = resolved;
    return true;
}

}  // namespace inkband::host
