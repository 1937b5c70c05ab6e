/*
 * Catches any exception that escapes event delivery or a guarded handler and shows its text in an
 * error box, and the program keeps running.
 */
#include "shell/TApplication.h"

#include "shell/Messages.h"

#include <stdexcept>

namespace t5170 {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showCurrentError();
        // false tells Qt the event was not handled.
        return false;
    }
}

QString describeError(const std::exception_ptr& error) {
    try {
        // A null pointer is not rethrown. It gives an empty text, as does an exception not derived
        // from std::exception.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}

void showCurrentError() {
    showErrorBox(nullptr, defaultCaption(), describeError(std::current_exception()));
}

void guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        showCurrentError();
    }
}

} // namespace t5170
