#pragma once

#include <QAbstractItemModel>
#include <QComboBox>
#include <QList>
#include <QString>

// One row of the check-box combo box.
class FlagBoxModelItem
{
public:
    FlagBoxModelItem(QString const& text, unsigned int value, bool checked);
    FlagBoxModelItem(FlagBoxModelItem const& other) = default;
    FlagBoxModelItem& operator=(FlagBoxModelItem const& other) = default;

    QString mbr_text;
    unsigned int mbr_value;
    bool mbr_checked;
};

// A flat one-column list of FlagBoxModelItem rows.
class FlagBoxModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit FlagBoxModel(QObject* parent = nullptr);
    ~FlagBoxModel() override;

    QModelIndex index(int row, int column, QModelIndex const& parent = QModelIndex()) const override;
    QModelIndex parent(QModelIndex const& index) const override;
    int rowCount(QModelIndex const& parent = QModelIndex()) const override;
    int columnCount(QModelIndex const& parent = QModelIndex()) const override;
    bool hasChildren(QModelIndex const& parent = QModelIndex()) const override;
    QVariant data(QModelIndex const& index, int role = Qt::DisplayRole) const override;
    bool setData(QModelIndex const& index, QVariant const& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(QModelIndex const& index) const override;

    void setItems(QList<FlagBoxModelItem> const& items);
    static int bitcount(int value);

    QList<FlagBoxModelItem> mbr_items;
};

// A combo box whose rows carry check boxes: activating a row toggles its check
// and the list stays open for further toggles.
class FlagBox : public QComboBox
{
    Q_OBJECT

public:
    explicit FlagBox(QWidget* parent = nullptr);
    ~FlagBox() override;

    void hidePopup() override;

    FlagBoxModel* mbr_model;

private slots:
    void slotActivated(int index);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void markRowActivation();

    // Set from the list's click or Return on a row until the hidePopup() that follows it.
    bool mbr_row_activating = false;
};
