// The wrapped GTK calls through which the engine hands page texts to GTK.
#include "framework/gtk/drawn_text.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "framework/page_limits.hpp"

namespace {

// Far longer than fw::longest_drawn_text, so every wrapped call must cut it.
const std::string huge(300000, 'w');
// The expected cut: longest_drawn_text - 1 characters plus an ellipsis, which is
// longest_drawn_text characters in total.
const std::string cut = std::string(fw::longest_drawn_text - 1, 'w') + "\u2026";

// gtk_tree_model_get hands back a newly allocated copy that must be g_free'd; an unset (null)
// column reads as "".
std::string column_text(GtkTreeModel* model, GtkTreeIter* iter, int column) {
  gchar* text = nullptr;
  gtk_tree_model_get(model, iter, column, &text, -1);
  std::string value = text ? text : "";
  g_free(text);
  return value;
}

TEST(DrawnText, ListRowsKeepShortTextsAndOtherColumnsAndCutLongOnes) {
  // Only this test calls keep_drawn_text_bounds; the tests below make no such call of their own.
  fw::gtk::keep_drawn_text_bounds();
  GtkListStore* store = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING);
  GtkTreeIter iter;
  gtk_list_store_append(store, &iter);
  // The long text in column 0 is cut, while the int and the short string go through unchanged.
  gtk_list_store_set(store, &iter, 0, huge.c_str(), 1, 42, 2, "short", -1);
  GtkTreeModel* model = GTK_TREE_MODEL(store);
  EXPECT_EQ(column_text(model, &iter, 0), cut);
  EXPECT_EQ(column_text(model, &iter, 2), "short");
  int number = 0;
  gtk_tree_model_get(model, &iter, 1, &number, -1);
  EXPECT_EQ(number, 42);
  // A null string is stored as null rather than cut, and reads back empty.
  gtk_list_store_set(store, &iter, 2, nullptr, -1);
  EXPECT_EQ(column_text(model, &iter, 2), "");
  g_object_unref(store);
}

TEST(DrawnText, TreeRowsAreInsertedWhereAskedWithTheirTextsCut) {
  GtkTreeStore* store = gtk_tree_store_new(2, G_TYPE_STRING, G_TYPE_BOOLEAN);
  GtkTreeIter first, second;
  gtk_tree_store_insert_with_values(store, &first, nullptr, -1, 0, "first", 1, TRUE, -1);
  // Position 0 inserts before "first", so the cut row becomes child 0 and "first" moves to child
  // 1.
  gtk_tree_store_insert_with_values(store, &second, nullptr, 0, 0, huge.c_str(), -1);
  GtkTreeModel* model = GTK_TREE_MODEL(store);
  GtkTreeIter at;
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(model, &at, nullptr, 0));
  EXPECT_EQ(column_text(model, &at, 0), cut);
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(model, &at, nullptr, 1));
  EXPECT_EQ(column_text(model, &at, 0), "first");
  gboolean flag = FALSE;
  gtk_tree_model_get(model, &at, 1, &flag, -1);
  EXPECT_TRUE(flag);
  // Without an iterator of the caller's own.
  gtk_tree_store_insert_with_values(store, nullptr, nullptr, -1, 0, "third", -1);
  // Three children show that the row inserted without an iterator was still added.
  EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 3);
  g_object_unref(store);
}

TEST(DrawnText, LabelsAndEntriesShowALongTextCutAndMarkupAsItsText) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display for GTK widgets";
  // ref_sink takes the floating reference, so the g_object_unref below frees the label.
  GtkWidget* label = g_object_ref_sink(gtk_label_new(huge.c_str()));
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(label)), cut);
  gtk_label_set_text(GTK_LABEL(label), "short");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "short");
  gtk_label_set_text(GTK_LABEL(label), huge.c_str());
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(label)), cut);
  const std::string markup = "<b>" + huge + "</b>";
  // For markup, the visible text is cut. With short markup, gtk_label_get_label still returns the
  // markup itself, as the next lines check.
  gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(label)), cut);
  gtk_label_set_markup(GTK_LABEL(label), "<b>bold</b>");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "bold");
  EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(label)), "<b>bold</b>");
  g_object_unref(label);

  GtkWidget* entry = g_object_ref_sink(gtk_entry_new());
  gtk_entry_set_text(GTK_ENTRY(entry), huge.c_str());
  EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(entry)), cut);
  g_object_unref(entry);
}

}  // namespace
