// A program that links nothing but a deliverable: the C library comes before the layer in its
// load order (the deliverable, then the C library, then what the deliverable needs), the order
// that a program written against a deliverable gets.
// Its arguments are commands, each answered by one line:
//   read PATH          "read TEXT" or "error ERRNO"
//   write PATH TEXT    "written" or "error ERRNO"
//   remove PATH        "removed" or "error ERRNO"
//   locale NAME        the C library's answer, or "refused"
//   wide TEXT          "wide U+XXXX ..." or "error ERRNO"
//   narrow TEXT        TEXT made wide and narrow again: "narrow TEXT" or "error ERRNO"
// The first line says which of the C library and the layer the process loaded first.
#define _GNU_SOURCE
#include <link.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

int CrtCallerWrite(const char* path, const char* text);
int CrtCallerRead(const char* path, char* buffer, int size);
int CrtCallerRemove(const char* path);
int CrtCallerToWide(const char* text, wchar_t* wide, size_t count);
int CrtCallerToNarrow(const wchar_t* text, char* narrow, size_t size);

struct LoadOrder {
  int next;
  int library;
  int layer;
};

static int NoteObject(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct LoadOrder* order = data;
  const char* slash = strrchr(info->dlpi_name, '/');
  const char* name = slash != NULL ? slash + 1 : info->dlpi_name;
  if (strcmp(name, "libc.so.6") == 0)
    order->library = order->next;
  if (strcmp(name, KOVO_LAYER_FILE_NAME) == 0)
    order->layer = order->next;
  order->next++;
  return 0;
}

static void PrintWide(const char* text) {
  wchar_t wide[64];
  const int failed = CrtCallerToWide(text, wide, sizeof wide / sizeof wide[0]);
  if (failed != 0) {
    printf("error %d\n", failed);
    return;
  }
  printf("wide");
  for (const wchar_t* c = wide; *c != L'\0'; ++c)
    printf(" U+%04X", (unsigned)*c);
  printf("\n");
}

static void PrintNarrow(const char* text) {
  wchar_t wide[64];
  char narrow[256];
  int failed = CrtCallerToWide(text, wide, sizeof wide / sizeof wide[0]);
  if (failed == 0)
    failed = CrtCallerToNarrow(wide, narrow, sizeof narrow);
  if (failed != 0)
    printf("error %d\n", failed);
  else
    printf("narrow %s\n", narrow);
}

int main(int argc, char** argv) {
  struct LoadOrder order = {0, -1, -1};
  dl_iterate_phdr(NoteObject, &order);
  if (order.library < 0 || order.layer < 0)
    printf("order unknown\n");
  else
    printf(order.library < order.layer ? "order: the C library, then the layer\n"
                                       : "order: the layer, then the C library\n");
  for (int i = 1; i < argc; ++i) {
    const char* command = argv[i];
    const char* first = i + 1 < argc ? argv[++i] : "";
    if (strcmp(command, "read") == 0) {
      char buffer[256];
      const int read = CrtCallerRead(first, buffer, sizeof buffer);
      if (read < 0)
        printf("error %d\n", -read);
      else
        printf("read %s\n", buffer);
    } else if (strcmp(command, "write") == 0) {
      const char* text = i + 1 < argc ? argv[++i] : "";
      const int failed = CrtCallerWrite(first, text);
      if (failed != 0)
        printf("error %d\n", failed);
      else
        printf("written\n");
    } else if (strcmp(command, "remove") == 0) {
      const int failed = CrtCallerRemove(first);
      if (failed != 0)
        printf("error %d\n", failed);
      else
        printf("removed\n");
    } else if (strcmp(command, "locale") == 0) {
      const char* answer = setlocale(LC_ALL, first);
      printf("%s\n", answer != NULL ? answer : "refused");
    } else if (strcmp(command, "wide") == 0) {
      PrintWide(first);
    } else if (strcmp(command, "narrow") == 0) {
      PrintNarrow(first);
    } else {
      printf("unknown command %s\n", command);
      return 2;
    }
    fflush(stdout);
  }
  return 0;
}
