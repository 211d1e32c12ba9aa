/* tavo_provenance.c: where the code PHP runs came from.
 *
 * After a hooked function that writes a file returns with success, the file
 * it wrote is marked when PHP could run it (a PHP name, .user.ini or
 * .htaccess, or a PHP open tag in its first bytes): the library records the
 * mark, with the script that wrote it, in the folder of written-code marks
 * (tavo.written_code_dir, by default written-code/ of the install root; the
 * malware directory, tavo.malware_dir, when that folder is switched off).
 * An include of a marked file, or a request for one,
 * carries the fact "written-by:<script>" as the include's second argument,
 * which the rules test (the writer tells a template cache from a dropped
 * shell). Under tavo.strict_code = on, a PHP file this worker's user can
 * write is neither run nor included; with report, each worker says once
 * whether it can write the script it runs. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "php.h"
#include "php_streams.h"
#include "SAPI.h"
#include "zend_ini.h"
#include "zend_interfaces.h"

#include "php_tavo.h"

/* The bytes of a written file that are looked at for a PHP open tag. */
#define HEAD_BYTES 1024

/* The facts an include of a marked file carries, and a request for one. */
#define WRITTEN_BY "written-by:"
#define REQUESTED_WRITTEN_BY "requested-written-by:"

/* Which argument of a writer names the file it writes, and how its content
 * is known: from an argument (data >= 0) or by reading the file. */
struct writer {
    const char* name;
    int target; /* the argument naming the written file */
    int data;   /* the argument holding what is written, -1: read the file,
                 * -2: the name of a file opened with a mode, -3: of a file
                 * opened for writing */
};

static const struct writer writers[] = {
    {"file_put_contents", 0, 1},
    {"fopen", 0, -2}, /* the name only: nothing is written yet */
    {"copy", 1, -1},
    {"rename", 1, -1},
    {"move_uploaded_file", 1, -1},
    {"symlink", 1, -1},
    {"link", 1, -1},
    {"error_log", 2, -1}, /* message type 3: appended to a file */
    {"gzopen", 0, -2},
    {"SplFileObject::__construct", 0, -2},
    {"DOMDocument::save", 0, -1},
    {"DOMDocument::saveHTMLFile", 0, -1},
    {"SimpleXMLElement::asXML", 0, -1},
    {"SimpleXMLElement::saveXML", 0, -1},
    {"XMLWriter::openUri", 0, -3}, /* the name only, opened for writing */
    {"xmlwriter_open_uri", 0, -3},
    {"SQLite3::__construct", 0, -3},
    {"SQLite3::open", 0, -3},
};

static bool marks_unwritable_told;
/* The include being judged is the run of the request's script. */
static bool judging_run;
static bool writability_told;

ZEND_INI_MH(tavo_on_update_strict_code) {
    zend_long* mode = (zend_long*)ZEND_INI_GET_ADDR();
    if (zend_string_equals_literal_ci(new_value, "off") || zend_string_equals_literal(new_value, "0") ||
        ZSTR_LEN(new_value) == 0) {
        *mode = TAVO_STRICT_OFF;
    } else if (zend_string_equals_literal_ci(new_value, "report")) {
        *mode = TAVO_STRICT_REPORT;
    } else if (zend_string_equals_literal_ci(new_value, "on") || zend_string_equals_literal(new_value, "1")) {
        *mode = TAVO_STRICT_ON;
    } else {
        return FAILURE;
    }
    return SUCCESS;
}

static const struct writer* writer_of(const char* function) {
    for (size_t i = 0; i < sizeof writers / sizeof writers[0]; i++) {
        if (strcmp(writers[i].name, function) == 0) {
            return &writers[i];
        }
    }
    return NULL;
}

static zval* argument(zend_execute_data* call, int i) {
    if (call == NULL || i < 0 || (uint32_t)i >= ZEND_CALL_NUM_ARGS(call)) {
        return NULL;
    }
    zval* arg = ZEND_CALL_ARG(call, i + 1);
    ZVAL_DEREF(arg);
    return arg;
}

/* The absolute, resolved path of a plain file name (file:// stripped) into
 * resolved (MAXPATHLEN bytes); false for a stream of another wrapper or a
 * file that does not exist. */
static bool resolve_written(const char* name, size_t length, char* resolved) {
    if (length == 0 || memchr(name, 0, length) != NULL) {
        return false;
    }
    if (strncasecmp(name, "file://", 7) == 0) {
        name += 7;
    } else if (strstr(name, "://") != NULL) {
        return false;
    }
    char expanded[MAXPATHLEN];
    if (expand_filepath(name, expanded) == NULL) {
        return false;
    }
    return VCWD_REALPATH(expanded, resolved) != NULL;
}

/* The first bytes of a regular file. */
static size_t read_head(const char* path, char* head) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat st;
    ssize_t n = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        n = read(fd, head, HEAD_BYTES);
    }
    close(fd);
    return n > 0 ? (size_t)n : 0;
}

/* The folder marks are written into: the folder of written-code marks, or
 * the malware directory while that folder is switched off or refused. */
static char marks_folder[MAXPATHLEN];

void tavo_provenance_open_marks(bool at_start) {
    const char* dir = TAVO_G(written_code_dir);
    if (tavo_set_written_code_directory(dir, at_start ? 1 : 0) >= 0) {
        snprintf(marks_folder, sizeof marks_folder, "%s", dir != NULL ? dir : "written-code/ of the install root");
    } else {
        snprintf(marks_folder, sizeof marks_folder, "%s", TAVO_G(malware_dir));
    }
}

void tavo_provenance_close_marks(void) {
    tavo_set_written_code_directory("", 0);
}

/* Whether a write is looked at: marks can be written, or the folder of
 * marks was refused and that is not yet told (it is told at the first
 * write that needed a mark). */
static bool marks_wanted(void) {
    return tavo_code_marks_open() || (!marks_unwritable_told && tavo_written_code_directory_refusal()[0] != 0);
}

static void mark(const char* path) {
    const char* writer = tavo_get_cur_php_fname();
    if (!tavo_code_marks_open()) {
        if (!marks_unwritable_told) {
            marks_unwritable_told = true;
            char message[MAXPATHLEN + 300];
            snprintf(message, sizeof message, "tavo: code written by PHP is not marked: the folder of written-code "
                     "marks %s: its includes are not told from the site's own", tavo_written_code_directory_refusal());
            php_log_err(message);
        }
        return;
    }
    if (tavo_mark_code_written(path, writer != NULL ? writer : "") != 0 && !marks_unwritable_told) {
        marks_unwritable_told = true;
        char message[MAXPATHLEN + 300];
        snprintf(message, sizeof message, "tavo: code written by PHP cannot be marked in %s (%s): its includes are "
                 "not told from the site's own", marks_folder, strerror(errno));
        php_log_err(message);
    }
}

static bool short_tags(void) {
    return zend_ini_long("short_open_tag", sizeof "short_open_tag" - 1, 0) != 0;
}

/* fwrite and fputs: the file behind the handle, when this write began at
 * its start (the head of the file is what was written). */
static void after_stream_write(zend_execute_data* call, zval* return_value) {
    zval* handle = argument(call, 0);
    zval* data = argument(call, 1);
    if (handle == NULL || Z_TYPE_P(handle) != IS_RESOURCE || data == NULL || Z_TYPE_P(data) != IS_STRING ||
        Z_TYPE_P(return_value) != IS_LONG || Z_LVAL_P(return_value) <= 0) {
        return;
    }
    php_stream* stream = (php_stream*)zend_fetch_resource2(Z_RES_P(handle), NULL, php_file_le_stream(),
                                                           php_file_le_pstream());
    if (stream == NULL || stream->orig_path == NULL || !php_stream_is(stream, PHP_STREAM_IS_STDIO) ||
        php_stream_tell(stream) != Z_LVAL_P(return_value)) {
        return;
    }
    size_t head = Z_STRLEN_P(data) < HEAD_BYTES ? Z_STRLEN_P(data) : HEAD_BYTES;
    const char* name = stream->orig_path;
    char resolved[MAXPATHLEN];
    if (tavo_is_php_runnable(name, strlen(name), Z_STRVAL_P(data), head, short_tags()) &&
        resolve_written(name, strlen(name), resolved)) {
        mark(resolved);
    }
}

/* One file an archive's extraction wrote, dest/entry, marked as any write
 * of a file whose name or first bytes PHP could run. */
static void mark_extracted(const char* dest, size_t dest_length, const char* entry, size_t entry_length) {
    char path[MAXPATHLEN];
    char resolved[MAXPATHLEN];
    if (entry_length == 0 || dest_length + 1 + entry_length >= sizeof path || memchr(entry, 0, entry_length) != NULL) {
        return;
    }
    memcpy(path, dest, dest_length);
    path[dest_length] = '/';
    memcpy(path + dest_length + 1, entry, entry_length);
    path[dest_length + 1 + entry_length] = 0;
    if (!resolve_written(path, strlen(path), resolved)) {
        return;
    }
    char head[HEAD_BYTES];
    if (tavo_is_php_runnable(resolved, strlen(resolved), NULL, 0, 0) ||
        tavo_is_php_runnable(NULL, 0, head, read_head(resolved, head), short_tags())) {
        mark(resolved);
    }
}

/* ZipArchive::extractTo(dest[, entries]): the entries named, or every entry
 * of the archive. */
static void after_zip_extract(zend_execute_data* call) {
    zval* dest = argument(call, 0);
    if (dest == NULL || Z_TYPE_P(dest) != IS_STRING || Z_TYPE(call->This) != IS_OBJECT) {
        return;
    }
    zval* entries = argument(call, 1);
    if (entries != NULL && Z_TYPE_P(entries) == IS_STRING) {
        mark_extracted(Z_STRVAL_P(dest), Z_STRLEN_P(dest), Z_STRVAL_P(entries), Z_STRLEN_P(entries));
        return;
    }
    if (entries != NULL && Z_TYPE_P(entries) == IS_ARRAY) {
        zval* entry;
        ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(entries), entry) {
            if (Z_TYPE_P(entry) == IS_STRING) {
                mark_extracted(Z_STRVAL_P(dest), Z_STRLEN_P(dest), Z_STRVAL_P(entry), Z_STRLEN_P(entry));
            }
        }
        ZEND_HASH_FOREACH_END();
        return;
    }
    zend_object* zip = Z_OBJ(call->This);
    zval rv;
    zval* count = zend_read_property(zip->ce, zip, "numFiles", sizeof "numFiles" - 1, 1, &rv);
    zend_long n = count != NULL && Z_TYPE_P(count) == IS_LONG ? Z_LVAL_P(count) : 0;
    for (zend_long i = 0; i < n && EG(exception) == NULL; i++) {
        zval index, name;
        ZVAL_LONG(&index, i);
        ZVAL_UNDEF(&name);
        zend_call_method_with_1_params(zip, zip->ce, NULL, "getnameindex", &name, &index);
        if (Z_TYPE(name) == IS_STRING) {
            mark_extracted(Z_STRVAL_P(dest), Z_STRLEN_P(dest), Z_STRVAL(name), Z_STRLEN(name));
        }
        zval_ptr_dtor(&name);
    }
}

bool tavo_provenance_watches(const char* function) {
    return strcmp(function, "fwrite") == 0 || strcmp(function, "fputs") == 0 ||
           strcmp(function, "ZipArchive::extractTo") == 0 || writer_of(function) != NULL;
}

void tavo_provenance_after_call(const char* function, zend_execute_data* call, zval* return_value) {
    /* a constructor returns nothing: it succeeded when it threw nothing */
    bool constructor = strstr(function, "::__construct") != NULL;
    if (!marks_wanted() || return_value == NULL || Z_TYPE_P(return_value) == IS_FALSE ||
        (Z_TYPE_P(return_value) == IS_NULL && !constructor) || EG(exception) != NULL) {
        return;
    }
    if (strcmp(function, "fwrite") == 0 || strcmp(function, "fputs") == 0) {
        after_stream_write(call, return_value);
        return;
    }
    if (strcmp(function, "ZipArchive::extractTo") == 0) {
        after_zip_extract(call);
        return;
    }
    const struct writer* w = writer_of(function);
    if (w == NULL) {
        return;
    }
    if (strcmp(function, "error_log") == 0) {
        zval* type = argument(call, 1);
        if (type == NULL || zval_get_long(type) != 3) {
            return;
        }
    }
    zval* target = argument(call, w->target);
    if (target == NULL || Z_TYPE_P(target) != IS_STRING) {
        return;
    }
    if (w->data == -2) { /* fopen, gzopen, SplFileObject: for writing only */
        zval* mode = argument(call, 1);
        if (mode == NULL || Z_TYPE_P(mode) != IS_STRING || Z_STRLEN_P(mode) == 0 ||
            (Z_STRVAL_P(mode)[0] == 'r' && memchr(Z_STRVAL_P(mode), '+', Z_STRLEN_P(mode)) == NULL)) {
            return;
        }
    }
    char resolved[MAXPATHLEN];
    if (!resolve_written(Z_STRVAL_P(target), Z_STRLEN_P(target), resolved)) {
        return;
    }
    char head[HEAD_BYTES];
    size_t head_length = 0;
    const char* head_text = head;
    zval* data = argument(call, w->data);
    if (tavo_is_php_runnable(resolved, strlen(resolved), NULL, 0, 0)) {
        mark(resolved);
        return;
    }
    if (w->data < -1) {
        return;
    }
    if (data != NULL && Z_TYPE_P(data) == IS_STRING) {
        head_text = Z_STRVAL_P(data);
        head_length = Z_STRLEN_P(data) < HEAD_BYTES ? Z_STRLEN_P(data) : HEAD_BYTES;
    } else {
        head_length = read_head(resolved, head); /* an array, a stream, a copy: what landed */
    }
    if (tavo_is_php_runnable(NULL, 0, head_text, head_length, short_tags())) {
        mark(resolved);
    }
}

/* The worker's user may write the file. */
static bool writable_by_worker(const char* path) {
    return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

/* The file whose writability decides for path: path itself, or for code
 * inside a phar archive (phar:///x/y.phar/a.php) the archive's file, into
 * file (MAXPATHLEN bytes); false when there is none to judge. */
static bool file_behind(const char* path, char* file) {
    if (strncasecmp(path, "phar://", 7) != 0) {
        if (path[0] != '/' || strlen(path) >= MAXPATHLEN) {
            return false;
        }
        strcpy(file, path);
        return true;
    }
    const char* inner = path + 7;
    size_t length = strlen(inner);
    if (inner[0] != '/' || length >= MAXPATHLEN) {
        return false;
    }
    /* The archive is the first prefix that is a regular file. */
    for (size_t end = 1; end <= length; end++) {
        if (end < length && inner[end] != '/') {
            continue;
        }
        memcpy(file, inner, end);
        file[end] = 0;
        struct stat st;
        if (stat(file, &st) == 0 && S_ISREG(st.st_mode)) {
            return true;
        }
    }
    return false;
}

/* Under tavo.strict_code = on, refuses (logs, throws) the code at path when
 * this worker's user can write its file. */
static bool strict_refuses(const char* path) {
    char file[MAXPATHLEN];
    if (TAVO_G(strict_code) != TAVO_STRICT_ON || !file_behind(path, file) || !writable_by_worker(file)) {
        return false;
    }
    char message[MAXPATHLEN + 160];
    snprintf(message, sizeof message, "tavo: %s refused: this worker's user can write it (tavo.strict_code)", path);
    php_log_err(message);
    zend_throw_error(NULL, "tavo: %s is writable by the worker and tavo.strict_code is on: it is not run", path);
    return true;
}

bool tavo_provenance_strict_refuses(zend_file_handle* file_handle) {
    if (TAVO_G(strict_code) != TAVO_STRICT_ON || file_handle == NULL) {
        return false;
    }
    zend_string* path = file_handle->opened_path != NULL ? zend_string_copy(file_handle->opened_path)
                        : file_handle->filename != NULL ? zend_resolve_path(file_handle->filename)
                                                        : NULL;
    if (path == NULL) {
        return false;
    }
    bool refused = strict_refuses(ZSTR_VAL(path));
    zend_string_release(path);
    return refused;
}

bool tavo_provenance_include(const char* path, size_t length) {
    bool run = judging_run;
    judging_run = false;
    if (path == NULL || length == 0 || length >= MAXPATHLEN || memchr(path, 0, length) != NULL) {
        return false;
    }
    if (strict_refuses(path)) {
        return true;
    }
    const char* name = run ? REQUESTED_WRITTEN_BY : WRITTEN_BY;
    size_t prefix = strlen(name);
    char fact[sizeof REQUESTED_WRITTEN_BY - 1 + TAVO_HOST_SCRIPT_MAX];
    memcpy(fact, name, prefix);
    if (tavo_code_writer(path, fact + prefix, TAVO_HOST_SCRIPT_MAX) == 1) {
        tavo_add_func_param_value_add_new(fact, strlen(fact));
    }
    return false;
}

/* Tells once per process (tavo.strict_code = report or on) whether the
 * worker's user can write the script a request runs: the strict mode fits
 * a site whose scripts it cannot. */
static void tell_writability(const char* path) {
    if (writability_told || TAVO_G(strict_code) == TAVO_STRICT_OFF) {
        return;
    }
    writability_told = true;
    char message[MAXPATHLEN + 200];
    bool writable = writable_by_worker(path);
    snprintf(message, sizeof message, "tavo: this worker (uid %d) %s the script it runs, %s: tavo.strict_code %s",
             (int)geteuid(), writable ? "can write" : "cannot write", path,
             writable ? (TAVO_G(strict_code) == TAVO_STRICT_ON ? "refuses such scripts" : "would refuse such scripts")
                      : "fits such a site");
    php_log_err(message);
}

bool tavo_provenance_judge_run(const char* path) {
    if (path == NULL || path[0] != '/') {
        return false;
    }
    tell_writability(path);
    judging_run = TAVO_G(strict_code) == TAVO_STRICT_ON ||
                  (tavo_code_marks_open() && tavo_code_writer(path, NULL, 0) == 1);
    return judging_run;
}
