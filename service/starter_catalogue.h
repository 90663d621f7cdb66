// The starter catalogue built into kvo-service (service/catalogue/*.xml, embedded at build time),
// loaded into an empty database on first start.
#pragma once

namespace kvo::service {

const char* StarterTests();
const char* StarterScores();

}  // namespace kvo::service
