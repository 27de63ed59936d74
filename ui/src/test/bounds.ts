// Tests wait for acknowledgements, never for time; these bounds only end a hang. A loaded
// machine can hold a file's first render back for most of a minute, so they sit far above that.
import { configure } from '@testing-library/dom';

configure({ asyncUtilTimeout: 120_000 });
