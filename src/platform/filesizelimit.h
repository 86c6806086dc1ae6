#ifndef FILESIZELIMIT_H
#define FILESIZELIMIT_H

// A write past the process's file-size limit fails with an error (EFBIG) instead of ending the
// process, so that the step that writes reports it and removes its partial file. The scripts
// start with the default action. Nothing to do where there is no such signal.
void failWritesPastFileSizeLimit();

#endif // FILESIZELIMIT_H
