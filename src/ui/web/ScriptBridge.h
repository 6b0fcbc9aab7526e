#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

namespace vocari::ui {

// The external object of every hosted web page (window.external). It knows one member,
// "xxyyzz", whose value is the text "Wibble"; the program's own pages do not use it, but
// pages of the web account may. The application makes one at start-up and keeps it until
// the end of the run. UI thread only.
class ScriptBridge {
  public:
    static constexpr int kMemberId = 12345;
    static constexpr int kUnknownId = -1;

    // Dispatch ids for names, one per name: kMemberId for "xxyyzz", kUnknownId for any
    // other. False when any name was unknown; the ids are filled all the same.
    bool idsOfNames(const QStringList& names, std::vector<int>& ids) const;
    // A property read of a dispatch id: "Wibble" for kMemberId, nothing for any other.
    QVariant readProperty(int id) const;
    // The names of the members page scripts can read.
    QStringList memberNames() const;
};

}  // namespace vocari::ui
