#pragma once
// The base of every table of the workstation: reports the cell under the
// mouse pointer (so the delegates can highlight its row) and can be switched
// to read-only while a run is under way.
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QTableView>

class HighlightHoverRowTableView : public QTableView {
    Q_OBJECT
public:
    explicit HighlightHoverRowTableView(QWidget *parent = nullptr);

    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return readOnly_; }

signals:
    void mouseOverCell(const QModelIndex &index);
    void mouseLeaveCell(const QModelIndex &index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Adds the read-only state while the view is read-only.
    QStyleOptionViewItem viewOptions() const override;

private:
    void repaintRow(int row);

    // Persistent, so that a removed row is not reported or repainted later.
    QPersistentModelIndex hovered_;
    bool readOnly_ = false;
};
