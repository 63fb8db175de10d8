/* The PNG pictures, linked in as tools/picture_gen wrote them. The file
   names come from touchtool_picture_files.h, which the build writes. */
#include "touchtool_picture_files.h"

    .section .rodata.touchtool_pictures, "a"

    .balign 16
    .global touchtool_picture_logo
    .global touchtool_picture_logo_end
    .type touchtool_picture_logo, @object
touchtool_picture_logo:
    .incbin TOUCHTOOL_PICTURE_LOGO
touchtool_picture_logo_end:
    .size touchtool_picture_logo, touchtool_picture_logo_end - touchtool_picture_logo

    .balign 16
    .global touchtool_picture_pull
    .global touchtool_picture_pull_end
    .type touchtool_picture_pull, @object
touchtool_picture_pull:
    .incbin TOUCHTOOL_PICTURE_PULL
touchtool_picture_pull_end:
    .size touchtool_picture_pull, touchtool_picture_pull_end - touchtool_picture_pull

    .balign 16
    .global touchtool_picture_push
    .global touchtool_picture_push_end
    .type touchtool_picture_push, @object
touchtool_picture_push:
    .incbin TOUCHTOOL_PICTURE_PUSH
touchtool_picture_push_end:
    .size touchtool_picture_push, touchtool_picture_push_end - touchtool_picture_push

    .balign 16
    .global touchtool_picture_ok
    .global touchtool_picture_ok_end
    .type touchtool_picture_ok, @object
touchtool_picture_ok:
    .incbin TOUCHTOOL_PICTURE_OK
touchtool_picture_ok_end:
    .size touchtool_picture_ok, touchtool_picture_ok_end - touchtool_picture_ok

    .section .note.GNU-stack, "", @progbits
