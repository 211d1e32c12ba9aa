dnl The tavo extension: hooks the functions the rules name and asks the
dnl runtime library (libtavo-storage) for a verdict on every hooked call.
dnl
dnl   phpize && ./configure --with-tavo[=PREFIX] && make
dnl
dnl PREFIX is where tavo-storage is installed (default /usr): the header in
dnl PREFIX/include, the library in PREFIX/lib/<multiarch> or PREFIX/lib.
dnl --with-tavo-include and --with-tavo-libdir name the two folders directly,
dnl for instance those of a source tree and its CMake build folder.

PHP_ARG_WITH([tavo],
  [for tavo hardening support],
  [AS_HELP_STRING([[--with-tavo[=PREFIX]]],
    [Include tavo hardening support; PREFIX of an installed tavo-storage (default /usr)])])

PHP_ARG_WITH([tavo-include],
  [for the folder of tavo_storage.h],
  [AS_HELP_STRING([--with-tavo-include=DIR], [Folder that holds tavo_storage.h])],
  [no], [no])

PHP_ARG_ENABLE([tavo-rpath],
  [whether to record the folder of libtavo-storage.so in the extension],
  [AS_HELP_STRING([--disable-tavo-rpath],
    [Link libtavo-storage.so without recording its folder (a package, whose library is where the loader looks)])],
  [yes], [no])

PHP_ARG_WITH([tavo-libdir],
  [for the folder of libtavo-storage.so],
  [AS_HELP_STRING([--with-tavo-libdir=DIR], [Folder that holds libtavo-storage.so])],
  [no], [no])

if test "$PHP_TAVO" != "no"; then
  dnl The runtime library keeps the rules and the current request's state
  dnl (call queue, parameters, script) per process, and so does the
  dnl extension: a process serves one request at a time. A thread-safe PHP
  dnl would share that state between the requests of its threads.
  if test "$PHP_THREAD_SAFETY" = "yes"; then
    AC_MSG_ERROR([tavo needs a PHP built without thread safety (NTS): this PHP is thread-safe (ZTS), and the runtime library keeps its rules and the state of the current request per process, which the threads of a ZTS PHP (FrankenPHP, Apache's worker or event MPM with mod_php) would share. Use php-fpm, php-cli or php-cgi of a non-thread-safe PHP.])
  fi

  if test "$PHP_TAVO" = "yes"; then
    TAVO_PREFIX=/usr
  else
    TAVO_PREFIX=$PHP_TAVO
  fi

  if test "$PHP_TAVO_INCLUDE" != "no"; then
    TAVO_INCDIR=$PHP_TAVO_INCLUDE
  else
    TAVO_INCDIR=$TAVO_PREFIX/include
  fi
  AC_MSG_CHECKING([for tavo_storage.h])
  if test -r "$TAVO_INCDIR/tavo_storage.h"; then
    AC_MSG_RESULT([$TAVO_INCDIR])
  else
    AC_MSG_RESULT([not found])
    AC_MSG_ERROR([tavo_storage.h not found in $TAVO_INCDIR; use --with-tavo=PREFIX or --with-tavo-include=DIR])
  fi

  if test "$PHP_TAVO_LIBDIR" != "no"; then
    TAVO_LIBDIR=$PHP_TAVO_LIBDIR
  else
    TAVO_LIBDIR=
    TAVO_MULTIARCH=`(gcc -print-multiarch) 2>/dev/null`
    for dir in "$TAVO_PREFIX/lib/$TAVO_MULTIARCH" "$TAVO_PREFIX/lib64" "$TAVO_PREFIX/lib"; do
      if test -r "$dir/libtavo-storage.so"; then
        TAVO_LIBDIR=$dir
        break
      fi
    done
  fi
  AC_MSG_CHECKING([for libtavo-storage.so])
  if test -n "$TAVO_LIBDIR" && test -r "$TAVO_LIBDIR/libtavo-storage.so"; then
    AC_MSG_RESULT([$TAVO_LIBDIR])
  else
    AC_MSG_RESULT([not found])
    AC_MSG_ERROR([libtavo-storage.so not found; use --with-tavo=PREFIX or --with-tavo-libdir=DIR])
  fi

  PHP_ADD_INCLUDE([$TAVO_INCDIR])
  PHP_CHECK_LIBRARY([tavo-storage], [tavo_make_global_copy],
    [if test "$PHP_TAVO_RPATH" != "no"; then
       PHP_ADD_LIBRARY_WITH_PATH([tavo-storage], [$TAVO_LIBDIR], [TAVO_SHARED_LIBADD])
     else
       TAVO_SHARED_LIBADD="-L$TAVO_LIBDIR -ltavo-storage $TAVO_SHARED_LIBADD"
     fi],
    [AC_MSG_ERROR([libtavo-storage.so in $TAVO_LIBDIR does not export tavo_make_global_copy])],
    [-L$TAVO_LIBDIR])
  PHP_SUBST([TAVO_SHARED_LIBADD])

  PHP_NEW_EXTENSION([tavo], [tavo.c tavo_call.c tavo_hooks.c tavo_report.c tavo_reload.c tavo_events.c tavo_args.c tavo_callbacks.c tavo_provenance.c], [$ext_shared], [], [-DZEND_ENABLE_STATIC_TSRMLS_CACHE=1])
fi
