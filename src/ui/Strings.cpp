/*
 * Maps a numeric text id to its fixed display text through one switch. Any id without a case
 * yields an empty QString.
 */
#include "ui/Strings.h"

namespace vocari::ui {

QString loadString(int id) {
    switch (id) {
        // Only ids 103 to 113 have texts. CPhoneProp asks 104 before closing during a call, and
        // asks 105, the dial question, beside the number field.
        case 103:
            return QStringLiteral("Windows sockets initialization failed.");
        case 104:
            // The u prefix makes these UTF-16 literals, so the Polish letters reach the QString
            // unchanged.
            return QStringLiteral(
                u"Jesteś w czasie rozmowy, zamknięcie aplikacji zakończy rozmowę.\n"
                u"Czy na pewno chcesz to zrobić ?");
        case 105:
            return QStringLiteral(u"Czy połączyć teraz z wybranym numerem ?");
        case 106:
            // The misspellings are the texts users have always seen; they stay.
            return QStringLiteral(
                u"Obecnie jesteś zarejestrowony w usłudze Vocari jako inny użytkownik.\n"
                u"Czy chcesz sie przerejestrować jako obecny?");
        case 107:
            return QStringLiteral(u"Brak protokołu zabespieczeń");
        case 108:
            return QStringLiteral(u"Wileokrotne protokoły zabespieczeń");
        case 109:
            return QStringLiteral(u"Nieznany protokół zabezpieczeń");
        case 110:
            return QStringLiteral(u"Bezpieczny protokół SSL 40-bitowy");
        case 111:
            return QStringLiteral(u"Bezpieczny protokół SSL 56-bitowy");
        case 112:
            return QStringLiteral(u"Bezpieczny protokół Fortezza");
        case 113:
            return QStringLiteral(u"Bezpieczny protokół SSL 128-bitowy");
        default:
            return {};
    }
}

}  // namespace vocari::ui
