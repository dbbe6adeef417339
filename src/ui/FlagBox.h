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

// A combo box whose rows carry check boxes: a click, Space or Return on a row
// of the open list toggles its check, and the list stays open for further
// toggles. The closed box names the checked rows.
class FlagBox : public QComboBox
{
    Q_OBJECT

public:
    explicit FlagBox(QWidget* parent = nullptr);
    ~FlagBox() override;

    void hidePopup() override;

    // What the closed box shows: the first three checked rows, then how many
    // more ("AES, Blowfish, IDEA +6"); without a checked row, the text set
    // here ("None" until then).
    QString checkedSummary() const;
    void setNoneCheckedText(const QString& text);

    FlagBoxModel* mbr_model;

signals:
    // A row's check was toggled by the user; the model holds the new state.
    void rowToggled(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    // A closed box that turned with the wheel or the arrow keys reported it as
    // an activation, which toggled the rows it passed: it takes neither.
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void slotActivated(int index);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void markRowActivation(int row);
    void toggleRow(int row);

    // Set from the list's click or Return on a row until the hidePopup() and
    // the activation that follow it.
    bool mbr_keep_open = false;
    int mbr_activated_row = -1;
    QString mbr_none_checked_text;
};
