#include "config/ConfigIni.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace t5170 {

namespace {
const QString Main = QStringLiteral("Main");
const QString Connection = QStringLiteral("Connection");
const QString Period = QStringLiteral("Period");
} // namespace

QString iniPathFor(const QString& executablePath) {
    const QFileInfo info(executablePath);
    QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return QDir(info.path()).filePath(name + QStringLiteral(".INI"));
}

namespace {

// A folder where programs are installed for everybody: even a user who may
// write there (root) keeps no configuration in it.
bool isSystemProgramFolder(const QString& folder) {
    // A tail, so that an installed tree unpacked elsewhere (a package's
    // contents under a temporary root) counts too.
    const QString f = QDir::cleanPath(folder);
    for (const char* tail : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"})
        if (f.endsWith(QLatin1String(tail)))
            return true;
    return f == QLatin1String("/bin") || f == QLatin1String("/sbin");
}

// Whether this process can write there, tried rather than judged by the
// permission bits (root writes anywhere, a read-only mount refuses anybody).
bool canWriteFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadWrite | QIODevice::Append);
}
bool canWriteInto(const QString& folder) {
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".t5170-XXXXXX")));
    return probe.open();
}

} // namespace

QString chooseIniPath(const QString& executablePath, const QString& userConfigDir) {
    QString beside = iniPathFor(executablePath);
    const QFileInfo file(beside);
    if (file.exists() ? canWriteFile(beside)
                      : !isSystemProgramFolder(file.path()) && canWriteInto(file.path()))
        return beside;
    QDir().mkpath(userConfigDir);
    return QDir(userConfigDir).filePath(file.fileName());
}

QString IniFileName() {
    return chooseIniPath(QCoreApplication::applicationFilePath(),
                         QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

namespace {

// A key of a section and the field it fills: a flag or a number. One table
// per section serves both reading and writing, in the file's order.
template <class T> struct Key {
    const char16_t* name;
    bool T::*flag = nullptr;
    int T::*number = nullptr;
};

template <class T, std::size_t N>
T readKeys(const IniFile& ini, const QString& section, const Key<T> (&keys)[N]) {
    T v; // the defaults, each replaced by its key when the file has it
    for (const Key<T>& k : keys) {
        if (k.flag)
            v.*k.flag = ini.readBool(section, k.name, v.*k.flag);
        else
            v.*k.number = ini.readInt(section, k.name, v.*k.number);
    }
    return v;
}

template <class T, std::size_t N>
bool writeKeys(IniFile& ini, const QString& section, const T& v, const Key<T> (&keys)[N]) {
    IniFile::Entries entries;
    for (const Key<T>& k : keys)
        entries.emplace_back(QString::fromUtf16(k.name),
                             k.flag ? IniFile::boolText(v.*k.flag) : QString::number(v.*k.number));
    return ini.writeKeys(section, entries);
}

const Key<MainIni> MainKeys[] = {
    {u"IzmU", &MainIni::IzmU},     {u"IzmR", &MainIni::IzmR},       {u"IzmAbs", &MainIni::IzmAbs},
    {u"IzmPol", &MainIni::IzmPol}, {u"AutoAdd", &MainIni::AutoAdd}, {u"Period", &MainIni::Period},
};

const Key<PeriodIni> PeriodKeys[] = {
    {u"TimeInterval", nullptr, &PeriodIni::TimeInterval},
    {u"TimeIntervalType", nullptr, &PeriodIni::TimeIntervalType},
    {u"TypeNumberIzm", &PeriodIni::TypeNumberIzm},
    {u"NumberIzm", nullptr, &PeriodIni::NumberIzm},
    {u"TypeTimeIzm", &PeriodIni::TypeTimeIzm},
    {u"TimeIzm", nullptr, &PeriodIni::TimeIzm},
    {u"TimeIzmType", nullptr, &PeriodIni::TimeIzmType},
};

} // namespace

MainIni readMainKeys(const IniFile& ini) {
    return readKeys(ini, Main, MainKeys);
}

bool writeMainKeys(IniFile& ini, const MainIni& v) {
    return writeKeys(ini, Main, v, MainKeys);
}

QString readComPort(const IniFile& ini) {
    return ini.readString(Connection, u"ComPort", DefaultComPort);
}

int readComNumber(const IniFile& ini) {
    return ini.readInt(Connection, u"ComNumber", 0);
}

bool writeConnection(IniFile& ini, const QString& comPort, int comNumber) {
    return ini.writeKeys(Connection, {{QStringLiteral("ComPort"), comPort},
                                      {QStringLiteral("ComNumber"), QString::number(comNumber)}});
}

PeriodIni readPeriodKeys(const IniFile& ini) {
    return readKeys(ini, Period, PeriodKeys);
}

bool writePeriodKeys(IniFile& ini, const PeriodIni& v) {
    return writeKeys(ini, Period, v, PeriodKeys);
}

QString iniWriteFailedText(const QString& path) {
    return QStringLiteral("Не удалось записать настройки в файл %1")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace t5170
