/*
 * Gives tests typed pointers to the main window's widgets, layouts, menus and actions.
 * Constructing a MainControls looks up every listed child at once through find, so after
 * construction each pointer is non-null; otherwise construction throws std::logic_error naming the
 * first missing control in declaration order. Tests build a fresh instance for each use, as in
 * MainControls(*form).ButAddTek, so every use repeats all the lookups against the window's current
 * children. The pointers belong to the window and are valid only while it and those children live.
 */
#pragma once
// The main window's controls, found by their object names: tests reach
// the window as the operator sees it, not through its members.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

#include <stdexcept>
#include <string>

namespace t5170::testing {

struct MainControls {
    explicit MainControls(const QObject& window) : w_(window) {}

private:
    // Declared before the pointer members because members are initialized in declaration order,
    // and every pointer's initializer calls find, which reads w_; declared below them, find would
    // read a reference not yet bound.
    const QObject& w_;

public:
    // Each initializer runs at construction, so one renamed or removed object name in the window
    // makes every MainControls construction throw, even in tests that use only other controls.
    QGroupBox* const GroupTek = find<QGroupBox>("GroupTek");
    QLabel* const Label14 = find<QLabel>("Label14");
    QLabel* const LabTekType = find<QLabel>("LabTekType");
    QLabel* const LabTekU = find<QLabel>("LabTekU");
    QLabel* const LabTekR = find<QLabel>("LabTekR");
    QLabel* const LabTekR2 = find<QLabel>("LabTekR2");
    QLabel* const LabTekKoef = find<QLabel>("LabTekKoef");
    QLabel* const Label23 = find<QLabel>("Label23");
    QLabel* const LabTekTime = find<QLabel>("LabTekTime");
    QPushButton* const ButAddTek = find<QPushButton>("ButAddTek");
    QGroupBox* const GroupPrev = find<QGroupBox>("GroupPrev");
    QLabel* const Label26 = find<QLabel>("Label26");
    QLabel* const LabPrevType = find<QLabel>("LabPrevType");
    QLabel* const LabPrevU = find<QLabel>("LabPrevU");
    QLabel* const LabPrevR = find<QLabel>("LabPrevR");
    QLabel* const LabPrevR2 = find<QLabel>("LabPrevR2");
    QLabel* const LabPrevKoef = find<QLabel>("LabPrevKoef");
    QLabel* const Label32 = find<QLabel>("Label32");
    QLabel* const LabPrevTime = find<QLabel>("LabPrevTime");
    QPushButton* const ButAddPrev = find<QPushButton>("ButAddPrev");
    QGroupBox* const GroupRep = find<QGroupBox>("GroupRep");
    QLabel* const Label1 = find<QLabel>("Label1");
    QLabel* const LabRepName = find<QLabel>("LabRepName");
    QLabel* const Labeltp = find<QLabel>("Labeltp");
    QLabel* const LabReportType = find<QLabel>("LabReportType");
    QLabel* const Labelcr = find<QLabel>("Labelcr");
    QLabel* const LabReportDate = find<QLabel>("LabReportDate");
    QLabel* const Label7 = find<QLabel>("Label7");
    QLabel* const LabRepRecType = find<QLabel>("LabRepRecType");
    QLabel* const LabRepRecU = find<QLabel>("LabRepRecU");
    QLabel* const LabRepRecR = find<QLabel>("LabRepRecR");
    QLabel* const LabRepRecR2 = find<QLabel>("LabRepRecR2");
    QLabel* const LabRepRecK = find<QLabel>("LabRepRecK");
    QLabel* const Label12 = find<QLabel>("Label12");
    QLabel* const LabRepRecDate = find<QLabel>("LabRepRecDate");
    QLabel* const Label21 = find<QLabel>("Label21");
    QLabel* const LabRepRecTime = find<QLabel>("LabRepRecTime");
    QPushButton* const ButShow = find<QPushButton>("ButShow");
    QPushButton* const ButtonPrint = find<QPushButton>("ButtonPrint");
    QGroupBox* const GroupIzm = find<QGroupBox>("GroupIzm");
    QRadioButton* const RadIzmR = find<QRadioButton>("RadIzmR");
    QRadioButton* const RadIzmAbs = find<QRadioButton>("RadIzmAbs");
    QRadioButton* const RadIzmPol = find<QRadioButton>("RadIzmPol");
    QRadioButton* const RadIzmU = find<QRadioButton>("RadIzmU");
    QLabel* const Label15 = find<QLabel>("Label15");
    QComboBox* const ComTekE = find<QComboBox>("ComTekE");
    QCheckBox* const CheckAutoAdd = find<QCheckBox>("CheckAutoAdd");
    QCheckBox* const CheckPeriod = find<QCheckBox>("CheckPeriod");
    QLabel* const LabPerOstel = find<QLabel>("LabPerOstel");
    QPushButton* const ButtonStart = find<QPushButton>("ButtonStart");
    QMenuBar* const MainMenu = find<QMenuBar>("MainMenu");
    QMenu* const N1 = find<QMenu>("N1");
    QMenu* const MenuJournal = find<QMenu>("MenuJournal");
    QMenu* const N9 = find<QMenu>("N9");
    QStatusBar* const StatusBar = find<QStatusBar>("StatusBar");
    QAction* const N2 = find<QAction>("N2");
    QAction* const Open = find<QAction>("Open");
    QAction* const Save = find<QAction>("Save");
    QAction* const SaveaS = find<QAction>("SaveaS");
    QAction* const Close = find<QAction>("Close");
    QAction* const Natroyka = find<QAction>("Natroyka");
    QAction* const JournalShow = find<QAction>("JournalShow");
    QAction* const TrendShow = find<QAction>("TrendShow");
    QAction* const N11 = find<QAction>("N11");

    // Layouts are children of the window found the same way, so their objectName must be set as
    // well; find matches only the exact name together with the requested type.
    QGridLayout* const MainLayout = find<QGridLayout>("MainLayout");
    QGridLayout* const GroupTekLayout = find<QGridLayout>("GroupTekLayout");
    QGridLayout* const GroupPrevLayout = find<QGridLayout>("GroupPrevLayout");
    QGridLayout* const GroupRepLayout = find<QGridLayout>("GroupRepLayout");
    QHBoxLayout* const RepButtons = find<QHBoxLayout>("RepButtons");
    QGridLayout* const GroupIzmLayout = find<QGridLayout>("GroupIzmLayout");
    QHBoxLayout* const VoltageRow = find<QHBoxLayout>("VoltageRow");

private:
    // findChild searches the whole tree below the window by default and returns a child with that
    // name that casts to T; a child with the same name but another type does not match, and when
    // nothing matches the result is null.
    template <class T> T* find(const char* name) const {
        auto* c = w_.findChild<T*>(QString::fromLatin1(name));
        if (!c)
            throw std::logic_error(std::string("no control ") + name);
        return c;
    }
};

} // namespace t5170::testing
