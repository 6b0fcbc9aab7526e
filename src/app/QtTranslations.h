#pragma once

class QCoreApplication;

namespace vocari::app {

// Qt's own Polish texts (the number field's context menu, standard buttons) for the
// application, whatever language the desktop uses: every text of the program is Polish.
// Without the translation files installed, Qt's English texts stay. UI thread, once the
// application object exists.
void installPolishTranslations(QCoreApplication& application);

}  // namespace vocari::app
