#pragma once
// The card box: vocabulary and spelling cards of a child.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "db.hpp"
#include "hilfen.hpp"

namespace store {

// {gesamt, faellig, sicher} of a child's cards of one kind ("vokabel" or
// "rechtschreibung"): all cards, cards due today or earlier, cards at stage 5
// or higher.
nlohmann::json vokabel_zahlen(db::Verbindung& v, std::int64_t kind_id, const std::string& art, Datum heute);

}  // namespace store
