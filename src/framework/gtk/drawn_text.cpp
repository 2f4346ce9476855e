#include "framework/gtk/drawn_text.hpp"

#include <dlfcn.h>
#include <glib-object.h>
#include <gobject/gvaluecollector.h>
#include <gtk/gtk.h>

#include <cstdarg>
#include <string>

#include "framework/page_limits.hpp"

namespace fw::gtk {

void keep_drawn_text_bounds() {}

namespace {

// GTK's own definition of a wrapped function.
template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The text to hand on: the same pointer when it is short, else `kept`.
const gchar* bounded(const gchar* text, std::string& kept) {
  if (!text || !too_long_to_draw(text)) return text;
  kept = shortened_for_drawing(text);
  return kept.c_str();
}

void bound_string_value(GValue* value) {
  if (!G_VALUE_HOLDS_STRING(value)) return;
  const gchar* text = g_value_get_string(value);
  if (text && too_long_to_draw(text)) g_value_set_string(value, shortened_for_drawing(text).c_str());
}

// Column-value pairs ended by -1, as the list and tree stores take them.
template <class Set>
void set_columns(GtkTreeModel* model, va_list args, Set set) {
  for (;;) {
    const int column = va_arg(args, int);
    if (column == -1) return;
    if (column < 0 || column >= gtk_tree_model_get_n_columns(model)) {
      g_warning("invalid column number %d", column);
      return;  // the rest cannot be read without its type
    }
    GValue value = G_VALUE_INIT;
    gchar* error = nullptr;
    G_VALUE_COLLECT_INIT(&value, gtk_tree_model_get_column_type(model, column), args, 0, &error);
    if (error) {
      g_warning("%s", error);
      g_free(error);
      return;
    }
    bound_string_value(&value);
    set(column, &value);
    g_value_unset(&value);
  }
}

}  // namespace

}  // namespace fw::gtk

using fw::gtk::bounded;
using fw::gtk::real;

extern "C" {

void gtk_tooltip_set_text(GtkTooltip* tooltip, const gchar* text) {
  static auto next = real<void (*)(GtkTooltip*, const gchar*)>("gtk_tooltip_set_text");
  std::string kept;
  next(tooltip, bounded(text, kept));
}

GtkWidget* gtk_label_new(const gchar* text) {
  static auto next = real<GtkWidget* (*)(const gchar*)>("gtk_label_new");
  std::string kept;
  return next(bounded(text, kept));
}

void gtk_label_set_text(GtkLabel* label, const gchar* text) {
  static auto next = real<void (*)(GtkLabel*, const gchar*)>("gtk_label_set_text");
  std::string kept;
  next(label, bounded(text, kept));
}

// Markup cannot be cut anywhere: a long one is drawn as its plain text, cut.
void gtk_label_set_markup(GtkLabel* label, const gchar* markup) {
  static auto next = real<void (*)(GtkLabel*, const gchar*)>("gtk_label_set_markup");
  static auto set_text = real<void (*)(GtkLabel*, const gchar*)>("gtk_label_set_text");
  if (markup && fw::too_long_to_draw(markup)) {
    gchar* text = nullptr;
    if (pango_parse_markup(markup, -1, 0, nullptr, &text, nullptr, nullptr) && text &&
        fw::too_long_to_draw(text)) {
      set_text(label, fw::shortened_for_drawing(text).c_str());
      g_free(text);
      return;
    }
    g_free(text);
  }
  next(label, markup);
}

void gtk_entry_set_text(GtkEntry* entry, const gchar* text) {
  static auto next = real<void (*)(GtkEntry*, const gchar*)>("gtk_entry_set_text");
  std::string kept;
  next(entry, bounded(text, kept));
}

void gtk_list_store_set(GtkListStore* store, GtkTreeIter* iter, ...) {
  va_list args;
  va_start(args, iter);
  fw::gtk::set_columns(GTK_TREE_MODEL(store), args, [&](int column, GValue* value) {
    gtk_list_store_set_value(store, iter, column, value);
  });
  va_end(args);
}

void gtk_tree_store_insert_with_values(GtkTreeStore* store, GtkTreeIter* iter, GtkTreeIter* parent,
                                       gint position, ...) {
  GtkTreeIter made;
  if (!iter) iter = &made;
  gtk_tree_store_insert(store, iter, parent, position);
  va_list args;
  va_start(args, position);
  fw::gtk::set_columns(GTK_TREE_MODEL(store), args, [&](int column, GValue* value) {
    gtk_tree_store_set_value(store, iter, column, value);
  });
  va_end(args);
}

}  // extern "C"
