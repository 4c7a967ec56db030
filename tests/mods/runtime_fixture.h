// Helpers of the mod runtime tests: plans built in code from a few records and installed as the
// committed plan of an initialised runtime, so the hooks, the disc view and the executable writes
// act on exactly the records a test names; and a log the test plug-ins write to.
#pragma once

#include "mods/host_launch_timing.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_launch.h"
#include "mods/mod_runtime_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace runtime_test {

using namespace VandorielV4;
using Bytes = std::vector<uint8_t>;

inline ModResolution::Write write(ModPatchTarget target, uint64_t address, Bytes expected, Bytes bytes,
                                  std::vector<ModResolution::Write::Field> fields = {})
{
    ModResolution::Write w;
    w.target = target;
    w.address = address;
    w.expected = std::move(expected);
    w.bytes = std::move(bytes);
    w.fields = std::move(fields);
    w.package = "pkg";
    w.feature = "main";
    return w;
}

inline ModResolution::Overlay overlay(ModPatchTarget target, uint64_t offset, Bytes payload,
                                      const std::string &expected_sha256 = "")
{
    ModResolution::Overlay o;
    o.target = target;
    o.offset = offset;
    o.payload = std::move(payload);
    o.expected_sha256 = expected_sha256;
    o.package = "pkg";
    o.feature = "main";
    return o;
}

inline ModResolution::Plugin plugin(const std::string &id, const std::string &package = "pkg",
                                    bool host_output = false)
{
    ModResolution::Plugin p;
    p.id = id;
    p.package = package;
    p.feature = "main";
    p.host_output = host_output;
    return p;
}

// A resource of package "pkg", feature "main", holding `bytes` as its verified media.
inline ModResolution::Resource resource(const std::string &id, Bytes bytes, const std::string &package = "pkg")
{
    ModResolution::Resource r;
    r.package = package;
    r.feature = "main";
    r.id = id;
    r.sha256 = std::string(64, 'a');
    r.media = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return r;
}

// Installs the plan (ok, fingerprint "f1" unless given) into a runtime marked initialised.
inline void install(ModResolution plan)
{
    RuntimeMods &s = mod_runtime_state();
    s.initialized = true;
    plan.ok = true;
    if (plan.fingerprint.empty()) plan.fingerprint = "f1";
    std::string error;
    ASSERT_TRUE(install_plan(std::move(plan), false, false, &error)) << error;
}

// Installs a plan of these plug-ins and activates it.
inline void activate(std::vector<ModResolution::Plugin> plugins, std::vector<ModResolution::Resource> resources = {})
{
    ModResolution plan;
    plan.plugins = std::move(plugins);
    plan.resources = std::move(resources);
    install(std::move(plan));
    mod_runtime_activate_plugins();
}

// What the test plug-ins did, in order.
inline std::vector<std::string> &log()
{
    static std::vector<std::string> entries;
    return entries;
}

// The id of the plug-in on whose behalf a callback runs now ("-" outside any).
inline std::string current_id()
{
    const ModResolution::Plugin *p = mod_runtime_state().current_plugin;
    return p ? p->id : "-";
}

} // namespace runtime_test
