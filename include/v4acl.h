/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * v4acl: read, render, parse and edit NFSv4 access-control lists.
 *
 * Plain records, constants, tables and free functions, usable from C and
 * C++.  Failures return -1, NULL or false and set errno.  Whatever an
 * operation returns is owned by the caller: ACLs are released with
 * nfs4_acl_free, strings and packed buffers with free.
 */
#ifndef V4ACL_H
#define V4ACL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

/* What the shared library offers; everything else in it stays hidden. */
#if defined(__GNUC__)
#define V4ACL_EXPORT __attribute__((visibility("default")))
#else
#define V4ACL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define V4ACL_VERSION "0.3.3"

/* The extended attribute that holds the XDR-encoded ACL. */
#define NFS4_ACL_XATTR "system.nfs4_acl_xdr"

/* Size rule of a stored value: an 8-byte head and 1 to 128 records. */
#define NFS4_XATTR_HEAD_SIZE 8
#define NFS4_XATTR_ACE_SIZE 20
#define NFS4_XATTR_MAX_ACES 128
#define NFS4_XATTR_MIN_SIZE (NFS4_XATTR_HEAD_SIZE + NFS4_XATTR_ACE_SIZE)
#define NFS4_XATTR_MAX_SIZE \
	(NFS4_XATTR_HEAD_SIZE + NFS4_XATTR_MAX_ACES * NFS4_XATTR_ACE_SIZE)

/* Output-option word. */
#define FMT_NUMERIC 0x1
#define FMT_VERBOSE 0x2
#define FMT_APPEND_ID 0x4

/* Entry tags: which principal an entry names. */
#define ACE_TAG_ID 0
#define ACE_TAG_OWNER 1
#define ACE_TAG_GROUP 2
#define ACE_TAG_EVERYONE 3

/* Entry types. */
#define ACE_TYPE_ALLOW 0
#define ACE_TYPE_DENY 1
#define ACE_TYPE_AUDIT 2
#define ACE_TYPE_ALARM 3

/* access_mask bits. */
#define ACE_MASK_READ_DATA 0x00000001
#define ACE_MASK_LIST_DIRECTORY 0x00000001
#define ACE_MASK_WRITE_DATA 0x00000002
#define ACE_MASK_ADD_FILE 0x00000002
#define ACE_MASK_APPEND_DATA 0x00000004
#define ACE_MASK_ADD_SUBDIRECTORY 0x00000004
#define ACE_MASK_READ_NAMED_ATTRS 0x00000008
#define ACE_MASK_WRITE_NAMED_ATTRS 0x00000010
#define ACE_MASK_EXECUTE 0x00000020
#define ACE_MASK_DELETE_CHILD 0x00000040
#define ACE_MASK_READ_ATTRIBUTES 0x00000080
#define ACE_MASK_WRITE_ATTRIBUTES 0x00000100
#define ACE_MASK_DELETE 0x00010000
#define ACE_MASK_READ_ACL 0x00020000
#define ACE_MASK_WRITE_ACL 0x00040000
#define ACE_MASK_WRITE_OWNER 0x00080000
#define ACE_MASK_SYNCHRONIZE 0x00100000
#define ACE_MASK_ALL 0x001F01FF

/* flags bits. */
#define ACE_FLAG_FILE_INHERIT 0x01
#define ACE_FLAG_DIRECTORY_INHERIT 0x02
#define ACE_FLAG_NO_PROPAGATE_INHERIT 0x04
#define ACE_FLAG_INHERIT_ONLY 0x08
#define ACE_FLAG_SUCCESSFUL_ACCESS 0x10
#define ACE_FLAG_FAILED_ACCESS 0x20
#define ACE_FLAG_IDENTIFIER_GROUP 0x40
#define ACE_FLAG_INHERITED 0x80
/* The inheritance bits, allowed only in a directory's entries. */
#define ACE_FLAG_INHERITANCE 0x0F
/* The flags that the renderers show. */
#define ACE_FLAG_SHOWN 0x8F

/* acl_flags bits. */
#define ACL_FLAG_AUTO_INHERIT 0x1
#define ACL_FLAG_PROTECTED 0x2
#define ACL_FLAG_DEFAULTED 0x4
/* The three flags that aclflag_table names and a user sets. */
#define ACL_FLAG_NFS41 \
	(ACL_FLAG_AUTO_INHERIT | ACL_FLAG_PROTECTED | ACL_FLAG_DEFAULTED)
#define ACL_FLAG_TRIVIAL 0x10000

/* who_flags bit of a stored record: who holds a special principal. */
#define ACE_WHO_SPECIAL 0x1

/* Buffer sizes that callers of the principal and field routines use. */
#define NFS4_WHO_BUFSIZE 387
#define NFS4_FIELD_BUFSIZE 513

typedef struct nfs4_ace nfs4_ace;
typedef struct nfs4_acl nfs4_acl;

/* One entry; the links make the ACL's list a doubly linked tail queue. */
struct nfs4_ace {
	uint32_t type;
	uint32_t tag;
	int32_t id;
	uint32_t flags;
	uint32_t access_mask;
	struct {
		nfs4_ace *tqe_next;  /* next entry, or null for the last */
		nfs4_ace **tqe_prev; /* the link that points at this entry */
	} link;
};

struct nfs4_acl {
	uint32_t naces;
	uint32_t acl_flags;
	int is_dir;
	struct {
		nfs4_ace *tqh_first; /* null while the list is empty */
		nfs4_ace *
		    *tqh_last; /* the last entry's next link, or &tqh_first */
	} entries;
};

/* One row of a vocabulary; a row with a null name ends the table. */
struct flag_desc {
	uint32_t bits;
	const char *name;
	char letter;
};

/* One ACL-flag word; the row with flag 0 ("none") ends the table. */
struct aclflag_desc {
	uint32_t flag;
	const char *name;
};

V4ACL_EXPORT extern const struct flag_desc perm_table[];
V4ACL_EXPORT extern const struct flag_desc flag_table[];
V4ACL_EXPORT extern const struct aclflag_desc aclflag_table[];
/* Words of the entry types, by ACE_TYPE_ value. */
V4ACL_EXPORT extern const char *const ace_type_words[4];
/* Words of the special principals, by ACE_TAG_ value (ACE_TAG_ID: null). */
V4ACL_EXPORT extern const char *const ace_special_words[4];
/*
 * The rows of perm_table that are the JSON report's summary words
 * (FULL_CONTROL, MODIFY, READ, TRAVERSE, in this order), up to the row
 * that ends perm_table.
 */
V4ACL_EXPORT extern const struct flag_desc *const nfs4_perm_summaries;

/*
 * Messages.  The library writes its warnings to standard error, some as
 * warnx(3) does, others as they stand.  A sink set in a thread takes that
 * thread's messages instead: message is the text without the program's
 * name before it and without the newlines that end it, valid during the
 * call.  errno is kept across the call.  nfs4_set_message_sink returns the
 * sink it replaces (NULL: standard error); a null sink restores standard
 * error.  nfs4_get_message_sink returns the thread's sink and, unless arg
 * is null, stores its argument in *arg.
 */
typedef void (*nfs4_message_sink)(void *arg, const char *message);
V4ACL_EXPORT nfs4_message_sink nfs4_set_message_sink(nfs4_message_sink sink,
    void *arg);
V4ACL_EXPORT nfs4_message_sink nfs4_get_message_sink(void **arg);

/* Model. */
V4ACL_EXPORT nfs4_acl *nfs4_acl_new(int is_dir);
V4ACL_EXPORT void nfs4_acl_free(nfs4_acl *acl);
V4ACL_EXPORT nfs4_ace *nfs4_ace_new(int is_dir, uint32_t type, uint32_t flags,
    uint32_t access_mask, uint32_t tag, int32_t id);
V4ACL_EXPORT int nfs4_acl_insert(nfs4_acl *acl, nfs4_ace *ace, uint32_t index);
/*
 * A copy of ace (type, flags, access mask, tag, id) inserted into acl
 * before the entry at index (acl->naces: at the end), checked as
 * nfs4_ace_new checks an entry for acl->is_dir.  0, or -1 with errno
 * (EINVAL: inheritance flags in a non-directory's ACL; E2BIG: index beyond
 * the end; ENOMEM) and acl unchanged; no message.
 */
V4ACL_EXPORT int nfs4_acl_insert_copy(nfs4_acl *acl, const nfs4_ace *ace,
    uint32_t index);
/* nfs4_acl_insert_copy at the end. */
V4ACL_EXPORT int nfs4_acl_append_copy(nfs4_acl *acl, const nfs4_ace *ace);
V4ACL_EXPORT nfs4_ace *nfs4_acl_get(const nfs4_acl *acl, uint32_t index);
V4ACL_EXPORT int nfs4_acl_remove(nfs4_acl *acl, nfs4_ace *ace);
V4ACL_EXPORT int nfs4_acl_remove_at(nfs4_acl *acl, uint32_t index);
V4ACL_EXPORT nfs4_ace *nfs4_acl_first(const nfs4_acl *acl);
V4ACL_EXPORT nfs4_ace *nfs4_acl_next(nfs4_ace **cursor);
V4ACL_EXPORT int acl_is_trivial(const nfs4_acl *acl, int *trivial);
V4ACL_EXPORT bool nfs4_aclflags_to_text(uint32_t flags, char **text);

/* Reader. */
V4ACL_EXPORT nfs4_acl *acl_nfs4_get_file(const char *path);
/*
 * acl_nfs4_get_file, also giving the status of the file that the ACL was
 * read from (the one to print beside it, even while the path is being
 * replaced).
 */
V4ACL_EXPORT nfs4_acl *acl_nfs4_get_file_stat(const char *path,
    struct stat *st);
V4ACL_EXPORT nfs4_acl *acl_nfs4_get_fd(int fd);
/*
 * acl_nfs4_get_file_stat in two steps, for a program that keeps several
 * reads in flight: acl_nfs4_read_file makes its system calls for path and
 * keeps what they gave, without a message (null only with errno EINVAL or
 * ENOMEM); acl_nfs4_load_read then gives, messages and errno included,
 * what acl_nfs4_get_file_stat would have given for those calls, and
 * releases the read.  acl_nfs4_file_read_free releases one unused.
 */
typedef struct nfs4_file_read nfs4_file_read;
V4ACL_EXPORT nfs4_file_read *acl_nfs4_read_file(const char *path);
V4ACL_EXPORT nfs4_acl *acl_nfs4_load_read(nfs4_file_read *read,
    const char *path, struct stat *st);
V4ACL_EXPORT void acl_nfs4_file_read_free(nfs4_file_read *read);
/*
 * For a program that decodes values itself (into memory it reuses): 1
 * with the stored value (*value, valid until the read is released, and
 * *size) and the file's status (*st) where acl_nfs4_load_read would give
 * acl_nfs4_xattr_load's decoding of that value with no message before it;
 * 0, nothing given, for any other read, whose meaning only
 * acl_nfs4_load_read gives; -1 with EINVAL for a null argument.  Where
 * the value does not decode, acl_nfs4_load_read gives its messages.
 */
V4ACL_EXPORT int acl_nfs4_read_value(const nfs4_file_read *read,
    const void **value, uint32_t *size, struct stat *st);
V4ACL_EXPORT int acl_nfs4_read_xattr(const char *path, int fd, void *buf,
    size_t size);
/*
 * The whole stored value of a file, raw: by path when path is not NULL
 * (following symbolic links, getxattr), else through fd (fgetxattr).  A
 * buffer of the largest valid size is tried first, so a valid value takes
 * one call; a larger one is read whole after a size query (retried a few
 * times if it keeps growing).  0 with *value (release with free) and *len,
 * or -1 with errno (ENODATA: no value); no message.
 */
V4ACL_EXPORT int acl_nfs4_get_value(const char *path, int fd, void **value,
    size_t *len);
/*
 * acl_nfs4_get_value for the file name in the directory open as dirfd
 * (AT_FDCWD: the working directory), for a walk by descriptors.  The file
 * is opened once, as a path (O_PATH: a device or FIFO is not opened for
 * reading), and the value and its status (*st, unless st is NULL) come
 * through that descriptor, so they are of one file even while name is
 * being replaced.  flags (from <fcntl.h>): AT_SYMLINK_NOFOLLOW, a symbolic
 * link as the last component of name is not followed: -1 with errno ELOOP;
 * AT_EMPTY_PATH with an empty name, the file is the one open as dirfd (a
 * descriptor of any kind, O_PATH ones included).  *st is set as soon as the
 * status is taken, also when the value then cannot be read (a link, no
 * value), and left as it was when the file cannot be reached.  0 with
 * *value (release with free) and *len, or -1 with errno (ENODATA: no
 * value; EINVAL: a null argument or another flag); no message.
 */
V4ACL_EXPORT int acl_nfs4_get_valueat(int dirfd, const char *name, int flags,
    void **value, size_t *len, struct stat *st);
V4ACL_EXPORT nfs4_acl *acl_nfs4_from_xattr(const char *path, int fd,
    const void *buf, int len);
V4ACL_EXPORT nfs4_acl *acl_nfs4_xattr_load(const void *buf, uint32_t size,
    int is_dir);

/*
 * Encoder, the reader's inverse: a new buffer (release with free) holding
 * the stored value of acl, and its length.
 */
V4ACL_EXPORT int acl_nfs4_xattr_pack(const nfs4_acl *acl, void **buf,
    size_t *len);

/* Stored values, read without decoding them. */
/*
 * The flag word of a stored value (its first XDR word): 0, or -1 with
 * errno EINVAL when value is shorter than one word.
 */
V4ACL_EXPORT int nfs4_xattr_flags(const void *value, size_t len,
    uint32_t *flags);
/*
 * Whether the stored value value holds acl as acl_nfs4_xattr_pack encodes
 * it: its entries, and with with_flags its flag word too (byte for byte).
 * 1 or 0, or -1 with errno (the encoder's).
 */
V4ACL_EXPORT int nfs4_xattr_holds(const void *value, size_t len,
    const nfs4_acl *acl, bool with_flags);

/*
 * Writer: encodes acl and stores the whole value in one call (flags 0), by
 * path (following symbolic links) or through a descriptor.  0, or -1 with
 * errno (the encoder's or the system call's); no message.
 */
V4ACL_EXPORT int acl_nfs4_set_file(const char *path, const nfs4_acl *acl);
V4ACL_EXPORT int acl_nfs4_set_fd(int fd, const nfs4_acl *acl);

/* Vocabularies. */
V4ACL_EXPORT int format_flags_compact(char *buf, size_t size, int bits,
    const struct flag_desc *table);
V4ACL_EXPORT int format_flags_verbose(char *buf, size_t size, int bits,
    const struct flag_desc *table);
V4ACL_EXPORT int format_perms(char *buf, size_t size, int mask, int verbose);
V4ACL_EXPORT int format_ace_flags(char *buf, size_t size, int flags,
    int verbose);

/* Principals. */
/*
 * A source of names for acl_nfs4_get_who_from and the renderers: the user
 * name of id (with group true, the group name), or NULL when there is
 * none; the text stays valid until the next call.  A program that prints
 * many entries can remember names this way; acl_nfs4_get_who looks each
 * one up afresh in the passwd and group databases.
 */
typedef const char *(*nfs4_name_source)(void *arg, uint32_t id, bool group);
V4ACL_EXPORT int acl_nfs4_get_who(const nfs4_ace *ace, int32_t *id,
    char *who_str, size_t size);
/* acl_nfs4_get_who with names from names(arg, ...) (NULL: afresh). */
V4ACL_EXPORT int acl_nfs4_get_who_from(const nfs4_ace *ace, int32_t *id,
    char *who_str, size_t size, nfs4_name_source names, void *arg);
/*
 * The user name of id (with group true, the group name) from the passwd or
 * group database: 1 with *name (release with free), 0 when the database
 * has none, or -1 with errno when the look-up failed.  No message.
 */
V4ACL_EXPORT int acl_nfs4_lookup_name(uint32_t id, bool group, char **name);
V4ACL_EXPORT int acl_nfs4_set_who(nfs4_ace *ace, uint32_t tag, const char *name,
    const int32_t *id);

/* Text rendering. */
V4ACL_EXPORT int format_entry(char *buf, size_t capacity, const nfs4_ace *ace,
    int options);
V4ACL_EXPORT char *_nfs4_acl_to_text_np(const nfs4_acl *acl, size_t *length,
    int options);
/*
 * The lines of _nfs4_acl_to_text_np appended at *len to the block *buf of
 * *cap bytes (NULL and 0 at first; grown with realloc, released by the
 * caller with free), and a NUL after them; names of named principals from
 * names(arg, ...), or afresh when names is NULL.  0 with *len moved past
 * the lines, or -1 with errno (EINVAL: an entry cannot be rendered;
 * ENOMEM) and *len as it was.
 */
V4ACL_EXPORT int nfs4_acl_append_text(const nfs4_acl *acl, int options,
    nfs4_name_source names, void *arg, char **buf, size_t *cap, size_t *len);

/* Text parsing; the texts are split in place and must be writable. */
V4ACL_EXPORT nfs4_ace *nfs4_ace_from_text(int is_dir, char *text);
V4ACL_EXPORT bool nfs4_aclflags_from_text(char *text, uint32_t *flags);

/*
 * Lists of entries as text, appended to acl (parsed for its is_dir):
 * nfs4_acl_add_list reads entries separated by commas or white space, as
 * on a command line; nfs4_acl_add_lines reads len bytes of lines, one entry
 * a line, skipping blank lines and lines whose first non-blank character
 * is '#', so that the entry lines of a text report can be read back.  The
 * text is not changed.  0, or -1 with errno (EINVAL: an entry does not
 * parse; ENODATA: no entry at all) and acl as it was; where, if not null,
 * then tells the offset and length of the failing entry and its line.
 */
struct nfs4_text_error {
	size_t offset;
	size_t length;
	size_t line;
};

V4ACL_EXPORT int nfs4_acl_add_list(nfs4_acl *acl, const char *text,
    struct nfs4_text_error *where);
V4ACL_EXPORT int nfs4_acl_add_lines(nfs4_acl *acl, const char *text, size_t len,
    struct nfs4_text_error *where);

/*
 * What is wrong with a text that does not parse, for a program that words
 * its own message: the failing entry, the field of it at fault and why,
 * and the token at fault.
 */
enum nfs4_entry_field {
	NFS4_ENTRY_NONE,      /* the text or the entry as a whole */
	NFS4_ENTRY_TAG,       /* user, u, group, g, owner@, group@, everyone@ */
	NFS4_ENTRY_QUALIFIER, /* the name or number of a named principal */
	NFS4_ENTRY_PERMISSIONS,
	NFS4_ENTRY_FLAGS,
	NFS4_ENTRY_TYPE,
	NFS4_ENTRY_ID /* the numerical id after the type */
};

enum nfs4_text_fault_reason {
	NFS4_FAULT_NONE,            /* the call succeeded */
	NFS4_FAULT_NO_ENTRY,        /* the text holds no entry (ENODATA) */
	NFS4_FAULT_MISSING,         /* the field is absent, or empty */
	NFS4_FAULT_INVALID_WORD,    /* a word that the field does not take */
	NFS4_FAULT_INVALID_LETTER,  /* a letter that the field does not take */
	NFS4_FAULT_INVALID_NUMBER,  /* a number, or id text, naming no id */
	NFS4_FAULT_UNKNOWN_USER,    /* no user of that name */
	NFS4_FAULT_UNKNOWN_GROUP,   /* no group of that name */
	NFS4_FAULT_TOO_MANY_FIELDS, /* more fields after the id */
	NFS4_FAULT_NUL,             /* a NUL byte in the entry */
	/* Not the text's fault (no memory, a null argument): see error. */
	NFS4_FAULT_SYSTEM
};

struct nfs4_text_fault {
	/* The failing entry, as nfs4_acl_add_list tells it in where. */
	struct nfs4_text_error entry;
	enum nfs4_entry_field field;
	enum nfs4_text_fault_reason reason;
	/*
	 * The token at fault in the text: the word, the letter (a whole UTF-8
	 * character), the number or the extra fields; for NFS4_FAULT_MISSING
	 * an empty token where the field was to be.
	 */
	size_t token_offset;
	size_t token_length;
	int error; /* the errno of NFS4_FAULT_SYSTEM, else 0 */
};

/*
 * nfs4_ace_from_text, nfs4_acl_add_list and nfs4_acl_add_lines, with the
 * same messages, results and errno, that on failure also fill fault (if
 * not null), with offsets into text; on success its reason is
 * NFS4_FAULT_NONE.
 */
V4ACL_EXPORT nfs4_ace *nfs4_ace_from_text_ex(int is_dir, char *text,
    struct nfs4_text_fault *fault);
V4ACL_EXPORT int nfs4_acl_add_list_ex(nfs4_acl *acl, const char *text,
    struct nfs4_text_fault *fault);
V4ACL_EXPORT int nfs4_acl_add_lines_ex(nfs4_acl *acl, const char *text,
    size_t len, struct nfs4_text_fault *fault);

/* Modes and trivial ACLs. */
V4ACL_EXPORT bool nfs4_acl_to_mode(uint32_t *mode, const nfs4_acl *acl);
V4ACL_EXPORT bool calculate_inherited_acl(const nfs4_acl *parent,
    nfs4_acl *target, uint32_t mode, bool parent_only, int is_dir);
V4ACL_EXPORT bool copy_inheritable_entries(const nfs4_acl *parent,
    nfs4_acl *target, bool is_dir);
V4ACL_EXPORT nfs4_acl *nfs4_acl_make_trivial(const nfs4_acl *acl);
/*
 * acl (may be null: no entries) with its inherited entries brought up to
 * date from parent: a new ACL for a directory or file (is_dir) holding
 * acl's own entries (those without ACE_FLAG_INHERITED) in their order, and
 * the entries that copy_inheritable_entries gives from parent where the
 * first inherited entry of acl stood, or after the own entries when acl
 * had none.  acl_flags are acl's.  Null with errno on failure.
 */
V4ACL_EXPORT nfs4_acl *nfs4_acl_merge_inherited(const nfs4_acl *parent,
    const nfs4_acl *acl, int is_dir);

/* Comparison and editing. */
V4ACL_EXPORT bool nfs4_ace_equal(const nfs4_ace *a, const nfs4_ace *b);
V4ACL_EXPORT bool nfs4_acl_equal(const nfs4_acl *a, const nfs4_acl *b);
V4ACL_EXPORT int nfs4_acl_replace_entry(nfs4_acl *acl, nfs4_ace *old_ace,
    nfs4_ace *new_ace);
V4ACL_EXPORT int nfs4_acl_add_text(nfs4_acl *acl, char *text,
    const uint32_t *index);
V4ACL_EXPORT int nfs4_acl_replace_matching(nfs4_acl *acl, char *from_text,
    char *to_text);

/*
 * Parser stages: one field of an entry, as nfs4_ace_from_text reads it
 * (names first, then letters).
 */
V4ACL_EXPORT int parse_perms(char *field, uint32_t *bits);
V4ACL_EXPORT int parse_ace_flags(char *field, uint32_t *bits);
V4ACL_EXPORT int parse_flags_verbose(const char *field, uint32_t *bits,
    const struct flag_desc *table, const char *field_name, int *not_names);
V4ACL_EXPORT int parse_flags_compact(const char *field, uint32_t *bits,
    const struct flag_desc *table, const char *field_name);

/*
 * Wire level: the stored records and the XDR routines that read and write
 * them.  Programs use the reader and acl_nfs4_xattr_pack instead.
 */
struct xattr_ace {
	uint32_t type;
	uint32_t flags;
	uint32_t who_flags;
	uint32_t access_mask;
	uint32_t who;
};

struct xattr_acl {
	uint32_t acl_flags;
	struct {
		uint32_t aces_len;
		struct xattr_ace *aces_val;
	} aces;
};

/* The XDR stream of the platform's XDR layer (XDR in <rpc/xdr.h>). */
struct __rpc_xdr;

V4ACL_EXPORT int xdr_acl_record(struct __rpc_xdr *xdrs, struct xattr_acl *acl);
V4ACL_EXPORT int xdr_ace_record(struct __rpc_xdr *xdrs, struct xattr_ace *ace);

#ifdef __cplusplus
}
#endif

#endif /* V4ACL_H */
