#pragma once
// The plant's broker session over MQTT (runtime/mqtt/MqttConnection.h): a connection made anew for every
// Connect, so that each carries its own Will (Sparkplug's NDEATH with that session's bdSeq).
#include <memory>
#include <string>

#include "runtime/plant/BrokerSession.h"
#include "runtime/plant/PlantSettings.h"

namespace tolvaric::runtime::plant {

// Reads the password file now; throws std::runtime_error naming the file when it cannot be read.
std::unique_ptr<BrokerSession> MqttSession(const PlantSettings& settings, const std::string& project);

}  // namespace tolvaric::runtime::plant
