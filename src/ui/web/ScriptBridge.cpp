/*
 * Fixed answers for window.external: one member name, compared case-sensitively, and its one
 * readable value.
 */
#include "ui/web/ScriptBridge.h"

namespace vocari::ui {
namespace {

const QString kMemberName = QStringLiteral("xxyyzz");

}  // namespace

// ids is cleared first and gets one entry per name, in order. {"xxyyzz", "Foo"} gives {kMemberId,
// kUnknownId} and false; an empty list gives no ids and true.
bool ScriptBridge::idsOfNames(const QStringList& names, std::vector<int>& ids) const {
    ids.clear();
    bool allKnown = true;
    for (const QString& name : names) {
        const bool known = name == kMemberName;
        ids.push_back(known ? kMemberId : kUnknownId);
        allKnown = allKnown && known;
    }
    return allKnown;
}

QVariant ScriptBridge::readProperty(int id) const {
    if (id == kMemberId) return QStringLiteral("Wibble");
    return {};
}

QStringList ScriptBridge::memberNames() const { return {kMemberName}; }

}  // namespace vocari::ui
