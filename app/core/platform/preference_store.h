#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>

namespace tavlimo {

// The key-value preference store (settings, caches, small records). Reads give nullopt when
// the key is absent or its value cannot be read as the asked type; writes report success.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    virtual std::optional<QVariant> value(const QString& key) const = 0;
    virtual bool setValue(const QString& key, const QVariant& value) = 0;
    virtual bool remove(const QString& key) = 0;
    virtual bool contains(const QString& key) const = 0;
    virtual QStringList keys() const = 0;

    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    bool setString(const QString& key, const QString& value) { return setValue(key, value); }
    bool setBool(const QString& key, bool value) { return setValue(key, value); }
    bool setInt(const QString& key, qint64 value) { return setValue(key, value); }
    bool setDouble(const QString& key, double value) { return setValue(key, value); }
    bool setStringList(const QString& key, const QStringList& value) { return setValue(key, value); }

    // The process-wide store; QSettings-backed unless a test installed another one.
    static PreferenceStore& instance();
    static void setInstance(std::shared_ptr<PreferenceStore> store);
};

// QSettings in INI form in the user's configuration folder ("Tavlimo/Tavlimo.ini").
class SettingsPreferenceStore final : public PreferenceStore {
public:
    SettingsPreferenceStore();
    explicit SettingsPreferenceStore(const QString& filePath);
    ~SettingsPreferenceStore() override;

    std::optional<QVariant> value(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;
    bool remove(const QString& key) override;
    bool contains(const QString& key) const override;
    QStringList keys() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// For tests: values in memory; `failWrites` / `failReads` make the store fail as a broken one does.
class MemoryPreferenceStore final : public PreferenceStore {
public:
    std::optional<QVariant> value(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;
    bool remove(const QString& key) override;
    bool contains(const QString& key) const override;
    QStringList keys() const override;

    bool failWrites = false;
    bool failReads = false;

private:
    std::map<QString, QVariant> values_;
};

} // namespace tavlimo
