#pragma once

// The agent control over a store, user defaults and an agent-control folder of
// its own, with a client's side: writing request files and waiting for replies.
#include "AgentFiles.h"
#include "AgentRecords.h"
#include "AppUpdater.h"
#include "Defaults.h"
#include "QuilloryAgentControl.h"
#include "ScriptContext.h"
#include "Session.h"
#include "ShortcutSettings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AgentControlFixture : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path folder() const { return control->directory(); }

    // The request file for `words`, with this launch's token unless one is given.
    std::string requestBytes(const std::vector<std::string>& words,
                             std::optional<std::string> token = std::nullopt) const;
    // Writes `bytes` under "<uuid>.request" as a client does and returns the name
    // the reply will have.
    std::string place(const std::string& bytes, const std::string& uuid);
    // The reply written for `responseName`, once it is there; none after a long wait.
    std::optional<AgentResponse> awaitResponse(const std::string& responseName) const;
    // A whole exchange.
    std::optional<AgentResponse> ask(const std::vector<std::string>& words);

    QTemporaryDir root;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<ScriptContainer> storage;
    std::unique_ptr<Session> session;
    std::unique_ptr<ShortcutSettings> shortcuts;
    std::unique_ptr<AppUpdater> updates;
    std::unique_ptr<QuilloryAgentControl> control;

    static constexpr int generousMs = 20'000;
};
