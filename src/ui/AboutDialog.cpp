/*
 * Builds a fixed-size, application-modal dialog on a child widget holding a grid: the top text
 * with the image beside it in row 0, the bottom text across row 1, and a Close button between two
 * expanding spacers in row 2. The texts are kept in members and put on the widgets by
 * retranslateUi, so they must be set before it runs; Close accepts the dialog.
 */
#include "ui/AboutDialog.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

namespace {

// Used as both the minimum and the maximum size, so the dialog cannot be resized.
const QSize AboutSize(393, 348);

QLabel* makeTextLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setOpenExternalLinks(true);
    return label;
}

} // namespace

AboutDialog::AboutDialog(QPixmap& image, QString top, QString bottom, QString title, QWidget* parent)
    : QDialog(parent)
    , mbr_top_text(top)
    , mbr_bottom_text(bottom)
    , mbr_title(title)
{
    setObjectName(QStringLiteral("aboutForm"));
    setWindowModality(Qt::ApplicationModal);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
    setMinimumSize(AboutSize);
    setMaximumSize(AboutSize);

    gridLayout = new QWidget(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // Placed by fixed geometry, not by a layout of the dialog: 10 px in from the top-left, leaving
    // 2 px at the right and 17 px below within 393x348.
    gridLayout->setGeometry(QRect(10, 10, 381, 321));
    gridLayout1 = new QGridLayout(gridLayout);
    gridLayout1->setObjectName(QStringLiteral("gridLayout1"));
    gridLayout1->setSpacing(6);
    gridLayout1->setContentsMargins(0, 0, 0, 0);

    spacerItem = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    spacerItem1 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);

    pushButton = new QPushButton(gridLayout);
    pushButton->setObjectName(QStringLiteral("pushButton"));

    // With a null pixmap no image label is made; label stays nullptr and the grid skips it.
    if (!image.isNull()) {
        label = new QLabel(gridLayout);
        label->setObjectName(QStringLiteral("label"));
        label->setPixmap(image);
    }

    bottom_text = makeTextLabel(gridLayout, "bottom_text");
    top_text = makeTextLabel(gridLayout, "top_text");

    gridLayout1->addWidget(top_text, 0, 0, 1, 2);
    if (label)
        gridLayout1->addWidget(label, 0, 2, 1, 1);
    gridLayout1->addWidget(bottom_text, 1, 0, 1, 3);
    gridLayout1->addItem(spacerItem, 2, 0, 1, 1);
    gridLayout1->addWidget(pushButton, 2, 1, 1, 1);
    gridLayout1->addItem(spacerItem1, 2, 2, 1, 1);

    retranslateUi();
    resize(AboutSize.expandedTo(minimumSizeHint()));

    connect(pushButton, &QPushButton::clicked, this, &QDialog::accept);
    QMetaObject::connectSlotsByName(this);
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::retranslateUi()
{
    setWindowTitle(mbr_title);
    pushButton->setText(QCoreApplication::translate("aboutForm", "&Close"));
    bottom_text->setText(mbr_bottom_text);
    top_text->setText(mbr_top_text);
}
