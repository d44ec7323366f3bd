/*
 * Reads and writes preferences as loosely typed QVariants and turns them into strict optional
 * values. The typed getters are built on the virtual value(), so they apply the same rules to the
 * QSettings store and the in-memory one. Text is accepted where a bool, number or list is asked
 * for, because an INI file read back yields strings. Each change to the QSettings store is synced
 * at once, then the file's permissions are tightened, and the QSettings status becomes the result.
 */
#include "app/core/platform/preference_store.h"

#include "app/core/utils/private_paths.h"

#include <QFileInfo>
#include <QSettings>

#include <stdexcept>

namespace tavlimo {

namespace {
std::shared_ptr<PreferenceStore>& installed()
{
    static std::shared_ptr<PreferenceStore> store;
    return store;
}
} // namespace

// The store is made lazily, so a setInstance() call before the first use keeps the settings file
// from being opened. The reference is valid only while the store has an owner, so don't keep it
// across setInstance().
PreferenceStore& PreferenceStore::instance()
{
    auto& store = installed();
    if (!store)
        store = std::make_shared<SettingsPreferenceStore>();
    return *store;
}

// Passing null drops the current store, and the next instance() call then makes a new QSettings
// one.
void PreferenceStore::setInstance(std::shared_ptr<PreferenceStore> store) { installed() = std::move(store); }

std::optional<QString> PreferenceStore::getString(const QString& key) const
{
    const auto v = value(key);
    // QVariant can turn a one-element list into a string, so lists are ruled out by type before
    // canConvert() is asked.
    if (!v || v->typeId() == QMetaType::QStringList || v->typeId() == QMetaType::QVariantList
        || !v->canConvert<QString>())
        return std::nullopt;
    return v->toString();
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const
{
    const auto v = value(key);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::Bool)
        return v->toBool();
    // QSettings' text files keep booleans as words.
    const QString text = v->toString();
    // Only these exact words count; text such as "1" or "True" gives nullopt.
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const
{
    const auto v = value(key);
    if (!v)
        return std::nullopt;
    // toLongLong() would turn true into 1 and 2.7 into 3 and report success, so both types are
    // refused first. Text goes through: "42" gives 42, while "abc" leaves ok false.
    if (v->typeId() == QMetaType::Bool || v->typeId() == QMetaType::Double)
        return std::nullopt;
    bool ok = false;
    const qint64 number = v->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

std::optional<double> PreferenceStore::getDouble(const QString& key) const
{
    const auto v = value(key);
    // A bool would otherwise read as 1 or 0. Integers and numeric text are accepted.
    if (!v || v->typeId() == QMetaType::Bool)
        return std::nullopt;
    bool ok = false;
    const double number = v->toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const
{
    const auto v = value(key);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::QStringList)
        return v->toStringList();
    if (v->typeId() == QMetaType::QVariantList) {
        QStringList list;
        for (const QVariant& item : v->toList()) {
            // One item of another type rejects the whole list, so the caller doesn't get a
            // silently shortened one.
            if (item.typeId() != QMetaType::QString)
                return std::nullopt;
            list << item.toString();
        }
        return list;
    }
    // QSettings stores a one-element list as plain text; an empty list as an empty value.
    if (v->typeId() == QMetaType::QString)
        return v->toString().isEmpty() ? QStringList{} : QStringList{v->toString()};
    return std::nullopt;
}

struct SettingsPreferenceStore::Impl {
    std::unique_ptr<QSettings> settings;

    // The file and its folder are the user's alone. QSettings writes a new file beside the old
    // one and renames it over, keeping the old one's mode; the first one it makes, and one an
    // older version left, get the default mode until they are restricted here.
    void keepPrivate() const
    {
        try {
            const QString file = settings->fileName();
            PrivatePaths::ensureFolder(QFileInfo(file).absolutePath());
            PrivatePaths::restrictFile(file);
        } catch (const std::exception&) {
            // A folder that cannot be made private is reported by the writes that then fail.
        }
    }

    bool synced() const
    {
        // sync() comes first because a first write creates the file there, with the default mode
        // that keepPrivate() then narrows.
        settings->sync();
        keepPrivate();
        return settings->status() == QSettings::NoError;
    }
};

SettingsPreferenceStore::SettingsPreferenceStore() : impl_(std::make_unique<Impl>())
{
    impl_->settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                  QStringLiteral("Tavlimo"), QStringLiteral("Tavlimo"));
    impl_->keepPrivate();
}

SettingsPreferenceStore::SettingsPreferenceStore(const QString& filePath) : impl_(std::make_unique<Impl>())
{
    impl_->settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    impl_->keepPrivate();
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
SettingsPreferenceStore::~SettingsPreferenceStore() = default;

std::optional<QVariant> SettingsPreferenceStore::value(const QString& key) const
{
    if (!impl_->settings->contains(key))
        return std::nullopt;
    return impl_->settings->value(key);
}

bool SettingsPreferenceStore::setValue(const QString& key, const QVariant& value)
{
    impl_->settings->setValue(key, value);
    return impl_->synced();
}

bool SettingsPreferenceStore::remove(const QString& key)
{
    // QSettings removes nested keys too: removing a also removes a/b.
    impl_->settings->remove(key);
    return impl_->synced();
}

bool SettingsPreferenceStore::contains(const QString& key) const { return impl_->settings->contains(key); }

QStringList SettingsPreferenceStore::keys() const { return impl_->settings->allKeys(); }

std::optional<QVariant> MemoryPreferenceStore::value(const QString& key) const
{
    if (failReads)
        return std::nullopt;
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

bool MemoryPreferenceStore::setValue(const QString& key, const QVariant& value)
{
    if (failWrites)
        return false;
    values_[key] = value;
    return true;
}

bool MemoryPreferenceStore::remove(const QString& key)
{
    if (failWrites)
        return false;
    // Erasing an absent key still counts as success.
    values_.erase(key);
    return true;
}

bool MemoryPreferenceStore::contains(const QString& key) const { return !failReads && values_.count(key) > 0; }

QStringList MemoryPreferenceStore::keys() const
{
    QStringList list;
    for (const auto& [key, value] : values_)
        list << key;
    return list;
}

} // namespace tavlimo
